/* Reference tangent for the world tests: built with musl, whose tanf follows the same FreeBSD
 * algorithm that the servers use, and run by the tests to compare against our own routine.
 *
 *   tanf_oracle hash FIRST LAST STRIDE   one line per block of 65536 inputs: a 64-bit hash of
 *                                        the result bits, inputs FIRST, FIRST+STRIDE, ... <= LAST
 *   tanf_oracle dump FIRST COUNT STRIDE  one line per input: "input result" as hex bit patterns
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define BLOCK 65536u

static uint32_t tan_bits(uint32_t in) {
  float x, r;
  uint32_t out;
  memcpy(&x, &in, 4);
  r = tanf(x);
  memcpy(&out, &r, 4);
  return out;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s hash|dump FIRST LAST|COUNT STRIDE\n", argv[0]);
    return 2;
  }
  const uint64_t first = strtoull(argv[2], NULL, 0);
  const uint64_t second = strtoull(argv[3], NULL, 0);
  const uint64_t stride = strtoull(argv[4], NULL, 0);
  if (stride == 0) return 2;
  if (strcmp(argv[1], "dump") == 0) {
    for (uint64_t i = 0; i < second; ++i) {
      const uint64_t b = first + i * stride;
      if (b > 0xffffffffu) break;
      printf("%08x %08x\n", (unsigned)b, (unsigned)tan_bits((uint32_t)b));
    }
    return 0;
  }
  if (strcmp(argv[1], "hash") != 0) return 2;
  uint64_t h = 0;
  uint32_t in_block = 0;
  for (uint64_t b = first; b <= second; b += stride) {
    if (in_block == 0) h = 0xcbf29ce484222325ull;
    h = (h ^ tan_bits((uint32_t)b)) * 0x100000001b3ull;
    if (++in_block == BLOCK) {
      printf("%016llx\n", (unsigned long long)h);
      in_block = 0;
    }
  }
  if (in_block != 0) printf("%016llx\n", (unsigned long long)h);
  return 0;
}
