cmake_minimum_required(VERSION 3.25)
# Checks that the product is built as it ships on the handset: bound at load
# time (BIND_NOW), with a read-only relocation segment, a build id, a stack
# that is not executable and the stack protector, and that its bit copies
# hold NEON instructions and no x86 code.

function(fail)
  string(JOIN "" text ${ARGN})
  message(SEND_ERROR "product_hardening: ${text}")
  set(failed TRUE PARENT_SCOPE)
endfunction()

function(tool_output out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "product_hardening: ${ARGN} failed")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(failed FALSE)
tool_output(dynamic ${READELF} -d -W ${LIBRARY})
if(NOT dynamic MATCHES "BIND_NOW")
  fail("no BIND_NOW: link with -z now")
endif()
tool_output(segments ${READELF} -l -W ${LIBRARY})
if(NOT segments MATCHES "GNU_RELRO")
  fail("no GNU_RELRO segment: link with -z relro")
endif()
if(NOT segments MATCHES "GNU_STACK[^\n]* RW ")
  fail("the stack is executable or unmarked: link with -z noexecstack")
endif()
tool_output(notes ${READELF} -n -W ${LIBRARY})
if(NOT notes MATCHES "Build ID")
  fail("no build id: link with --build-id")
endif()
tool_output(symbols ${NM} -D --undefined-only ${LIBRARY})
if(NOT symbols MATCHES "__stack_chk_fail")
  fail("no stack protector: compile with -fstack-protector-strong")
endif()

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

if(NOT failed)
  message(STATUS "product_hardening: BIND_NOW, GNU_RELRO, build id, non-executable stack, "
                 "stack protector; ${neon} NEON instructions in the bit-copy rows")
endif()
