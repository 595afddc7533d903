/* A C11 program built against the installed library: quadword arithmetic,
 * the tokeniser, bit fields and a log packet through the host platform layer. */
#include <lumo/bit_pack.h>
#include <lumo/diag.h>
#include <lumo/helpers.h>
#include <lumo/qword.h>
#include <stdio.h>
#include <string.h>

static int failures;

static void expect(int condition, const char *what) {
  if (!condition) {
    fprintf(stderr, "consumer_c: %s\n", what);
    ++failures;
  }
}

int main(void) {
  qword value;
  qw_set(value, 0x00000001u, 0xFFFFFFFFu);
  qw_inc(value, 1);
  expect(qw_hi(value) == 2 && qw_lo(value) == 0, "qw_inc does not carry");
  /* 2^33 = 8589934592 = 8589934 * 1000 + 592 */
  expect(qw_div(value, value, 1000) == 592, "qw_div remainder");
  expect(qw_hi(value) == 0 && qw_lo(value) == 8589934u, "qw_div quotient");

  char line[] = "a=fmtp:96 mode-set=2;octet-align=0";
  char *save = NULL;
  const char *tokens[4] = {0};
  int count = 0;
  for (char *token = lumo_strtok(line, " ;", &save); token != NULL && count < 4;
       token = lumo_strtok(NULL, " ;", &save))
    tokens[count++] = token;
  expect(count == 3, "lumo_strtok token count");
  expect(count == 3 && strcmp(tokens[1], "mode-set=2") == 0, "lumo_strtok token");

  uint8_t header[2] = {0, 0};
  b_packb(2, header, 0, 2);
  b_packb(96, header, 9, 7);
  expect(header[0] == 0x80 && header[1] == 0x60, "b_packb");
  expect(b_unpackb(header, 9, 7) == 96, "b_unpackb");

  const uint8_t stats[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  rtp_log(0x1234, stats, sizeof stats); /* the host layer prints a one-line summary */

  if (failures == 0) printf("consumer_c: ok\n");
  return failures == 0 ? 0 : 1;
}
