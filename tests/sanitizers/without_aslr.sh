#!/bin/sh
# Runs a ThreadSanitizer program without address-space randomisation where the
# system allows it: GCC 12's TSan runtime cannot place its shadow memory when
# the kernel randomises with more bits (vm.mmap_rnd_bits = 32) and aborts
# before main. Where randomisation cannot be turned off (some containers'
# seccomp filters refuse it), the program runs as it is.
arch=$(uname -m)
if setarch "$arch" -R true 2>/dev/null; then
  exec setarch "$arch" -R "$@"
fi
exec "$@"
