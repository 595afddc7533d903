cmake_minimum_required(VERSION 3.25)
# Checks that the product is built as it ships on the handset: bound at load
# time (BIND_NOW), with a read-only relocation segment, a build id, a stack
# that is not executable and the stack protector, and that its bit copies
# hold NEON instructions and no x86 code.

set(check_name product_hardening)
set(check_every_fault ON)
include(${CMAKE_CURRENT_LIST_DIR}/support/check_script.cmake)

tool_output(dynamic ${READELF} -d -W ${LIBRARY})
expect_match("${dynamic}" "BIND_NOW" "no BIND_NOW: link with -z now")
tool_output(segments ${READELF} -l -W ${LIBRARY})
expect_match("${segments}" "GNU_RELRO" "no GNU_RELRO segment: link with -z relro")
expect_match("${segments}" "GNU_STACK[^\n]* RW "
             "the stack is executable or unmarked: link with -z noexecstack")
tool_output(notes ${READELF} -n -W ${LIBRARY})
expect_match("${notes}" "Build ID" "no build id: link with --build-id")
tool_output(symbols ${NM} -D --undefined-only ${LIBRARY})
expect_match("${symbols}" "__stack_chk_fail"
             "no stack protector: compile with -fstack-protector-strong")

# NEON instructions (a v mnemonic on d or q registers) in the rows of the
# bit copies.
set(rows _ZN4lumo4bits13join_byte_rowEPhPKhjj _ZN4lumo4bits13copy_word_rowEPhPKhj
         _ZN4lumo4bits13join_word_rowEPhPKhjj)
string(JOIN "," rows ${rows})
tool_output(code ${OBJDUMP} -d --triple=thumbv7a-linux-gnueabihf --mattr=+neon
            --disassemble-symbols=${rows} ${LIBRARY})
string(REGEX MATCHALL "\tv[a-z0-9.]+\t[^\n]*[dq][0-9]" neon_lines "${code}")
list(LENGTH neon_lines neon)
if(neon EQUAL 0)
  fail("the bit-copy rows hold no NEON instruction")
endif()

# No code written for x86 made it into the ARM product.
tool_output(all_symbols ${NM} ${LIBRARY})
if(all_symbols MATCHES "avx2")
  fail("the product holds the x86 rows")
endif()

check_failed(failed)
if(NOT failed)
  message(STATUS "product_hardening: BIND_NOW, GNU_RELRO, build id, non-executable stack, "
                 "stack protector; ${neon} NEON instructions in the bit-copy rows")
endif()
