/* The start-up floor for `tovik --help`: a C program that prints one line. */
#include <stdio.h>

int main(void) {
    puts("hello, world");
    return 0;
}
