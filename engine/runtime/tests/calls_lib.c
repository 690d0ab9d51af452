/* A library for the tests of calls into other libraries: each function
   takes some of the argument kinds and reports what it received. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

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

/* Reads a packed structure (no alignment) of a 16-bit integer, a byte, a
   32-bit integer, a float, a double and the 32-bit address of a 5-byte text
   buffer; answers what it read as one number and writes new values into
   every field. */
int32_t KfStruct(unsigned char* s) {
  int16_t a;
  int32_t c;
  uint32_t where;
  memcpy(&a, s, 2);
  memcpy(&c, s + 3, 4);
  memcpy(&where, s + 19, 4);
  char* text = (char*)(uintptr_t)where;
  const int32_t seen = a * 1000000 + s[2] * 1000 + c + (int32_t)strlen(text);
  const int16_t na = -2;
  const int32_t nc = 123456;
  const float nf = 1.5f;
  const double nd = -0.25;
  memcpy(s, &na, 2);
  s[2] = 'Q';
  memcpy(s + 3, &nc, 4);
  memcpy(s + 7, &nf, 4);
  memcpy(s + 11, &nd, 8);
  memcpy(text, "vwxyz", 5); /* the whole fixed length, no terminating zero */
  return seen;
}

/* The length of a text and the number of zero bytes in a 10-byte buffer. */
int32_t KfMeasure(const char* text, const char* ten) {
  int32_t zeros = 0;
  for (int i = 0; i < 10; ++i) zeros += ten[i] == 0;
  return (int32_t)strlen(text) * 100 + zeros;
}

/* The sum of two 32-bit integers and a float passed as a double. */
int32_t KfMixed(int32_t a, int32_t b, double f) { return a + b + (int32_t)(f * 10.0); }

/* Seven doubles (fourteen words), weighted by their place. */
double KfSevenReals(double a, double b, double c, double d, double e, double f, double g) {
  return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g;
}
