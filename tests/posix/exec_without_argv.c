// exec_without_argv PROGRAM: runs PROGRAM with an empty argv, not even a
// name in first place.  (Linux since 5.18 passes one empty argument
// instead.)
#include <stdio.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: exec_without_argv PROGRAM\n");
    return 2;
  }
  char* no_arguments[] = {NULL};
  execve(argv[1], no_arguments, environ);
  perror(argv[1]);
  return 127;
}
