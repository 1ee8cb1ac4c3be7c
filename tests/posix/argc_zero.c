// randecho started with argc 0 and an argv of no entries, as a kernel
// before Linux 5.18, and other POSIX kernels, start a program that execve
// gave an empty list (Linux since 5.18 puts one empty argument in argv[0]'s
// place).  Linked with -Wl,--wrap=main: the C runtime calls this in place
// of randecho's main.
int __real_main(int argc, char** argv);

int __wrap_main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  char* no_arguments[] = {0};
  return __real_main(0, no_arguments);
}
