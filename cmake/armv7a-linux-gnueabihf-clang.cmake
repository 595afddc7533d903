# Cross build for 32-bit ARM the way the handset's library is built: clang
# and lld for armv7-a, Thumb-2, NEON and the hard-float ABI, with the
# hardening of an Android release shared library, against Debian's armhf C
# library and the cross libstdc++ of g++-arm-linux-gnueabihf. ctest runs
# the suites through qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(LUMO_ARMV7A_TRIPLE armv7a-linux-gnueabihf)
set(LUMO_ARMHF_ROOT /usr/arm-linux-gnueabihf)

find_program(LUMO_CLANG NAMES clang clang-14)
find_program(LUMO_CLANGXX NAMES clang++ clang++-14)
find_program(LUMO_LLD NAMES ld.lld ld.lld-14)
if(NOT LUMO_CLANG OR NOT LUMO_CLANGXX OR NOT LUMO_LLD)
  message(FATAL_ERROR "the armv7a build needs clang, clang++ and ld.lld (Debian: clang lld)")
endif()
if(NOT EXISTS ${LUMO_ARMHF_ROOT}/include/stdio.h)
  message(FATAL_ERROR "the armv7a build needs Debian's armhf C library headers under "
                      "${LUMO_ARMHF_ROOT} (Debian: g++-arm-linux-gnueabihf)")
endif()
set(CMAKE_C_COMPILER ${LUMO_CLANG})
set(CMAKE_CXX_COMPILER ${LUMO_CLANGXX})
set(CMAKE_C_COMPILER_TARGET ${LUMO_ARMV7A_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${LUMO_ARMV7A_TRIPLE})

# An explicit sysroot, so that no header or library of the x86-64 host can
# be found: its usr/include and usr/lib are Debian's armhf ones. clang finds
# the cross libstdc++ and the compiler runtime beside itself
# (lib/gcc-cross/arm-linux-gnueabihf). The armhf tree itself cannot be the
# sysroot, since its libc.so names its members by absolute path, which the
# linker would then look for inside the sysroot.
set(LUMO_ARMV7A_SYSROOT ${CMAKE_BINARY_DIR}/armv7a-sysroot)
file(MAKE_DIRECTORY ${LUMO_ARMV7A_SYSROOT}/usr)
foreach(dir include lib)
  if(NOT EXISTS ${LUMO_ARMV7A_SYSROOT}/usr/${dir})
    file(CREATE_LINK ${LUMO_ARMHF_ROOT}/${dir} ${LUMO_ARMV7A_SYSROOT}/usr/${dir} SYMBOLIC)
  endif()
endforeach()
set(CMAKE_SYSROOT ${LUMO_ARMV7A_SYSROOT})
set(CMAKE_FIND_ROOT_PATH ${LUMO_ARMHF_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The code generation and hardening of a release shared library for
# armeabi-v7a. -O2 comes from the build type.
set(lumo_target_flags
    "-mthumb -march=armv7-a -mfpu=neon -mfloat-abi=hard -fPIC -fstack-protector-strong -D_FORTIFY_SOURCE=2")
set(CMAKE_C_FLAGS_INIT "${lumo_target_flags}")
set(CMAKE_CXX_FLAGS_INIT "${lumo_target_flags}")
# --as-needed as Debian's gcc does: a library is needed only when a symbol of it is.
set(lumo_link_flags
    "-fuse-ld=lld -Wl,-z,relro -Wl,-z,now -Wl,--build-id -Wl,-z,noexecstack -Wl,--as-needed")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${lumo_link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${lumo_link_flags}")
# Shared libraries leave nothing undefined that no library they link provides.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${lumo_link_flags} -Wl,--no-undefined")

# Tools of the same toolchain for the checks that read the product, and the
# check that the product carries this hardening and NEON code.
set(LUMO_CHECK_HARDENING ON)
find_program(CMAKE_NM NAMES llvm-nm llvm-nm-14)
find_program(CMAKE_OBJDUMP NAMES llvm-objdump llvm-objdump-14)
find_program(CMAKE_READELF NAMES llvm-readelf llvm-readelf-14 readelf)

find_program(LUMO_QEMU_ARM qemu-arm)
if(LUMO_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LUMO_QEMU_ARM} -L ${LUMO_ARMHF_ROOT})
else()
  message(WARNING "qemu-arm not found (Debian: qemu-user): the suites build but cannot run")
endif()
