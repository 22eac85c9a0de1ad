#!/usr/bin/env bash
# Builds the rurida command and runs its loop mode: a sender and a receiver of
# the library joined by an in-memory null-modem cable, on a sample set of files
# it creates itself. Extra arguments go to "rurida loop".
set -eu
cd "$(dirname "$0")"
if ! command -v cmake >/dev/null || ! command -v ninja >/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq cmake ninja-build g++ >/dev/null
  fi
fi
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/release --target rurida >/dev/null
exec build/release/rurida loop "$@"
