#!/usr/bin/env python3
"""Generate the two sealing key pairs of a Haulbeck installation.

The client seals a shared level's start record with the share key and unseals vehicle spawn
positions with the vehicle key (y = x^e mod n over little-endian 32-bit words). The moduli are
about 129 and 64 bits and can be factored in seconds: this is obfuscation that the protocol
carries, not security. Nothing that matters may rest on it.

  share key:   n = p*q with 2^128 < n < 2^128 + 2^72 (39 digits), e a prime in 101..999
  vehicle key: n = p*q with 10^19 <= n < 2^64 (20 digits), e a two-digit prime

The public halves (modulus, exponent) go into the client's settings; the private exponents
stay in the server's key file (keep it mode 0600). Output is one "name = value" line per
number, decimal, in the settings-file syntax both read.

usage: sealkeys.py [--seed N] [--public]
  --seed N   reproducible output, for test fixtures only
  --public   print only the public halves (the client's part)
"""

import argparse
import math
import random
import sys

SMALL_PRIMES = [p for p in range(3, 1000) if all(p % q for q in range(2, int(p ** 0.5) + 1))]


def is_probable_prime(n, rng):
    if n < 2:
        return False
    for p in [2] + SMALL_PRIMES:
        if n % p == 0:
            return n == p
    d, s = n - 1, 0
    while d % 2 == 0:
        d //= 2
        s += 1
    for _ in range(40):
        a = rng.randrange(2, n - 1)
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


def next_prime(n, rng):
    n |= 1
    while not is_probable_prime(n, rng):
        n += 2
    return n


def ceil_div(a, b):
    return -(-a // b)


def make_pair(rng, low, high, p_bits, exponents):
    """n = p*q in [low, high), e from exponents coprime to phi(n); returns (n, e, d)."""
    while True:
        p = next_prime(rng.getrandbits(p_bits) | (1 << (p_bits - 1)), rng)
        q = next_prime(ceil_div(low, p), rng)
        n = p * q
        if p == q or not (low <= n < high):
            continue
        phi = (p - 1) * (q - 1)
        choices = [e for e in exponents if math.gcd(e, phi) == 1]
        if not choices:
            continue
        e = rng.choice(choices)
        return n, e, pow(e, -1, phi)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--public", action="store_true")
    args = parser.parse_args()
    rng = random.Random(args.seed) if args.seed is not None else random.SystemRandom()

    share = make_pair(rng, 2 ** 128 + 1, 2 ** 128 + 2 ** 72, 64,
                      [p for p in SMALL_PRIMES if 101 <= p <= 999])
    vehicle = make_pair(rng, 10 ** 19, 2 ** 64, 32, [p for p in SMALL_PRIMES if 11 <= p <= 97])
    assert len(str(share[0])) == 39 and len(str(vehicle[0])) == 20

    lines = [("share_modulus", share[0]), ("share_exponent", share[1]),
             ("vehicle_modulus", vehicle[0]), ("vehicle_exponent", vehicle[1])]
    if not args.public:
        lines += [("share_private", share[2]), ("vehicle_private", vehicle[2])]
    for name, value in lines:
        sys.stdout.write("%s = %d\n" % (name, value))


if __name__ == "__main__":
    main()
