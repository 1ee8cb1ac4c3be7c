/*
 * Runs every test once gtest has taken its flags and platform::Start the rest.
 */
#include <gtest/gtest.h>

#include "platform/platform.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  platform::Start(argc, argv);
  return RUN_ALL_TESTS();
}
