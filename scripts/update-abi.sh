#!/usr/bin/env bash
# Rewrites the libabigail baselines abi/lumo_rtp_common.<arch>.abi from fresh
# builds of both architectures, for a deliberate change of the binary
# interface (see the README's ABI policy). Review `git diff abi/` and commit
# the baselines with the change that made them.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
lumo_require_packages cmake ninja-build g++ clang lld llvm g++-arm-linux-gnueabihf libgtest-dev googletest \
  abigail-tools || exit 1

# The preset whose build writes abi/lumo_rtp_common.armv7.abi.
arm_preset=armv7a

for preset in default "$arm_preset"; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target update_abi_baseline
done
git status --short abi/
