/* A library for the tests of calls into other libraries: each function
   takes some of the argument kinds and reports what it received. */
#include <stdint.h>
#include <stdio.h>

/* Writes every argument into the text buffer; answers a value whose low 16
   bits are all ones. */
uint32_t KfAllLetters(uint16_t w, int32_t d, double f, uint8_t b, char* text) {
  snprintf(text, 64, "%u %d %.3f %u", (unsigned)w, (int)d, f, (unsigned)b);
  return 0x0002FFFFu;
}

/* Fills a 10-byte buffer completely (no terminating zero). */
uint32_t KfFill(char* buffer) {
  for (int i = 0; i < 10; ++i) buffer[i] = (char)('a' + i);
  return 10;
}

/* The sum of fourteen 32-bit integers, each weighted by its place, so that
   the order of the arguments shows. */
int32_t KfFourteen(int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5, int32_t a6, int32_t a7,
                   int32_t a8, int32_t a9, int32_t a10, int32_t a11, int32_t a12, int32_t a13, int32_t a14) {
  return a1 * 1 + a2 * 2 + a3 * 3 + a4 * 4 + a5 * 5 + a6 * 6 + a7 * 7 + a8 * 8 + a9 * 9 + a10 * 10 +
         a11 * 11 + a12 * 12 + a13 * 13 + a14 * 14;
}

int32_t KfAdd4(int32_t a, int32_t b, int32_t c, int32_t d) { return a + b + c + d; }
