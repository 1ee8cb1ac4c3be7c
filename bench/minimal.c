/* Start-up baseline: a C program that does nothing. */
int main(void) { return 0; }
