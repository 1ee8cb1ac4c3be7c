// The process environment, set from tests.  Names and values are UTF-8;
// the system-specific half is in fixtures-posix.cc and fixtures-win32.cc.
#ifndef RANDECHO_TESTS_ENVIRONMENT_H_
#define RANDECHO_TESTS_ENVIRONMENT_H_

namespace test_env {

void Set(const char* name, const char* value);
void Unset(const char* name);

}  // namespace test_env

#endif  // RANDECHO_TESTS_ENVIRONMENT_H_
