/*
 * Implements signed integers of any length on 32-bit limbs and, on top of them, the modular power
 * that publicKeyTransform applies to a block of words. Addition and subtraction choose between two
 * magnitude helpers by comparing signs. Division subtracts shifted divisors, the remainder comes
 * from the quotient, and modPow is built from products and remainders. Working values may carry
 * zero limbs at the top, so arithmetic results are trimmed before they are handed on; isZero and
 * bitLength depend on that.
 */
#include "foundation/bignumber.h"

#include <cstring>

#include "foundation/pelassert.h"

namespace {

// Half k covers bits 16k to 16k + 15 of the number: k = 3 reads the upper half of limbs[1].
inline uint32_t halfAt(const pelvector<uint32_t>& v, int k)
{
    return (v[k >> 1] >> ((k & 1) * 16)) & 0xFFFF;
}

// h must fit in 16 bits; for an even k, higher bits would be ORed into the upper half of the limb.
inline void setHalf(pelvector<uint32_t>& v, int k, uint32_t h)
{
    int shift = (k & 1) * 16;
    v[k >> 1] = (v[k >> 1] & ~(0xFFFFu << shift)) | (h << shift);
}

// Adds o's magnitude to a's. a is extended first, so nothing carries out of the top.
void addMagnitude(BigNumber& a, const BigNumber& o)
{
    int n = a.limbs.size() > o.limbs.size() ? a.limbs.size() : o.limbs.size();
    a.extend(n + 1);
    int on = o.limbs.size();
    uint32_t carry = 0;
    for (int i = 0; i < a.limbs.size(); i++) {
        uint32_t x = a.limbs[i];
        uint32_t y = i < on ? o.limbs[i] : 0;
        // Two halves and a carry reach at most 0x1FFFF, so the carry is 0 or 1. For 0xFFFFFFFF +
        // 1, lo and hi both become 0x10000, the limb becomes 0 and 1 passes to the next limb.
        uint32_t lo = (x & 0xFFFF) + (y & 0xFFFF) + carry;
        uint32_t hi = (x >> 16) + (y >> 16) + (lo >> 16);
        a.limbs[i] = (hi << 16) | (lo & 0xFFFF);
        carry = hi >> 16;
    }
    a.trim();
}

// Subtracts o's magnitude from a's; when o's is larger, a's sign flips and a holds the
// magnitude of the difference. o may be a itself.
void subtractMagnitude(BigNumber& a, const BigNumber& o)
{
    int n = a.limbs.size() > o.limbs.size() ? a.limbs.size() : o.limbs.size();
    a.extend(n + 1);
    int on = o.limbs.size();
    int32_t borrow = 0;
    for (int i = 0; i < a.limbs.size(); i++) {
        // Both limbs are read before the result is stored, which is what allows o to be a itself.
        uint32_t x = a.limbs[i];
        uint32_t y = i < on ? o.limbs[i] : 0;
        int32_t lo = (int32_t)(x & 0xFFFF) - (int32_t)(y & 0xFFFF) - borrow;
        borrow = lo < 0;
        // A negative half gets 2^16 back and borrows from the next: 3 - 5 gives -2, stored as
        // 0xFFFE with a borrow of 1.
        lo += borrow << 16;
        int32_t hi = (int32_t)(x >> 16) - (int32_t)(y >> 16) - borrow;
        borrow = hi < 0;
        hi += borrow << 16;
        a.limbs[i] = ((uint32_t)hi << 16) | (uint32_t)lo;
    }
    // A borrow left at the top means o was larger. 3 - 5 leaves the limbs 0xFFFFFFFE and
    // 0xFFFFFFFF; inverted they are 1 and 0, and adding one gives the magnitude 2.
    if (borrow) {
        // Two's complement over the extended limbs gives the magnitude back.
        a.sign = -a.sign;
        for (int i = 0; i < a.limbs.size(); i++)
            a.limbs[i] = ~a.limbs[i];
        ++a;
    }
    a.trim();
}

} // namespace

BigNumber::BigNumber(int v)
{
    sign = v >= 0 ? 1 : -1;
    // Negate as unsigned so that INT_MIN keeps its magnitude.
    uint32_t magnitude = v >= 0 ? (uint32_t)v : 0u - (uint32_t)v;
    if (magnitude != 0)
        limbs.push_back(magnitude);
}

BigNumber::BigNumber(const char* text, int length, const char* alphabet, int base)
{
    sign = 1;
    if (!alphabet)
        alphabet = "0123456789";
    int symbols = (int)strlen(alphabet);
    if (base > symbols)
        base = symbols;
    if (!text || base < 2)
        return;
    int n = length > 0 ? (int)strnlen(text, (size_t)length) : (int)strlen(text);
    BigNumber place(1);
    BigNumber radix(base);
    for (int i = n - 1; i >= 0; i--) {
        const void* at = memchr(alphabet, text[i], (size_t)base);
        // Skipped characters do not advance place, so "1 2" reads as 12. A minus sign is skipped
        // in the same way with decimal digits.
        if (!at || text[i] == 0)
            continue;
        int digit = (int)((const char*)at - alphabet);
        if (digit != 0) {
            BigNumber term = place * BigNumber(digit);
            *this += term;
        }
        place = place * radix;
    }
}

void BigNumber::trim()
{
    int n = limbs.size();
    while (n > 0 && limbs[n - 1] == 0)
        n--;
    // Resetting the sign along with the last limb leaves a single form of zero, which the sign
    // tests in the operators need.
    limbs.resize(n);
    if (n == 0)
        sign = 1;
}

void BigNumber::extend(int k)
{
    while (limbs.size() < k)
        limbs.push_back(0u);
}

void BigNumber::pushLimb(uint32_t limb) { limbs.push_back(limb); }

BigNumber& BigNumber::operator++()
{
    // Touches the limbs and not the sign, as subtractMagnitude needs after flipping it. The carry
    // moves on only when a limb wraps to 0.
    for (int i = 0; i < limbs.size(); i++) {
        if (++limbs[i] != 0)
            return *this;
    }
    limbs.push_back(1u);
    return *this;
}

BigNumber& BigNumber::operator+=(const BigNumber& o)
{
    if (&o == this)
        assertFailed("&o != this", "bignumber", 165, 0, 0);
    if (sign != o.sign) {
        // Flipping the sign turns the sum into a subtraction of equal signs, and flipping back
        // restores it. For 3 + (-5) the sign goes to -1, subtractMagnitude turns it to +1 with
        // magnitude 2, and the last flip gives -2. Zero is left out because its sign must stay +1.
        sign = -sign;
        subtractMagnitude(*this, o);
        if (!isZero())
            sign = -sign;
        return *this;
    }
    addMagnitude(*this, o);
    return *this;
}

BigNumber& BigNumber::operator-=(const BigNumber& o)
{
    if (sign != o.sign) {
        // With opposite signs the magnitudes add up and the sign ends as it began: 3 - (-5) is 8
        // and -3 - 5 is -8.
        sign = -sign;
        addMagnitude(*this, o);
        sign = -sign;
        return *this;
    }
    subtractMagnitude(*this, o);
    return *this;
}

BigNumber BigNumber::operator-(const BigNumber& o) const
{
    BigNumber r(*this);
    r -= o;
    return r;
}

bool BigNumber::operator==(const BigNumber& o) const { return (*this - o).isZero(); }

BigNumber BigNumber::operator*(const BigNumber& o) const
{
    BigNumber r;
    if (isZero() || o.isZero())
        return r;
    int na = limbs.size() * 2;
    int nb = o.limbs.size() * 2;
    // All limbs of the result must exist as zeros beforehand, since the loops add into them by
    // index.
    r.extend(limbs.size() + o.limbs.size());
    for (int i = 0; i < na; i++) {
        uint32_t a = halfAt(limbs, i);
        if (a == 0)
            continue;
        uint32_t carry = 0;
        for (int j = 0; j < nb; j++) {
            // At most (2^16 - 1)^2 + 2 * (2^16 - 1) = 2^32 - 1.
            uint32_t t = halfAt(r.limbs, i + j) + a * halfAt(o.limbs, j) + carry;
            setHalf(r.limbs, i + j, t & 0xFFFF);
            carry = t >> 16;
        }
        // The leftover carry enters at half i + nb and ripples upward. A product of na and nb
        // halves fits in na + nb halves, so the carry dies out before k gets that far.
        for (int k = i + nb; carry != 0; k++) {
            if (k >= na + nb)
                assertFailed("carry==0", "bignumber", 436, 0, 0);
            uint32_t t = halfAt(r.limbs, k) + carry;
            setHalf(r.limbs, k, t & 0xFFFF);
            carry = t >> 16;
        }
    }
    r.sign = sign * o.sign;
    r.trim();
    return r;
}

BigNumber BigNumber::operator<<(int bits) const
{
    BigNumber r;
    if (isZero())
        return r;
    if (bits < 0)
        bits = 0;
    int words = bits / 32;
    int shift = bits % 32;
    r.extend(limbs.size() + words + 1);
    for (int i = 0; i < limbs.size(); i++) {
        // Widening to 64 bits keeps the bits pushed out of the limb and makes a shift of 0 work,
        // where v >> 32 is simply 0. For bits = 40, each limb moves up one word and 8 bits.
        uint64_t v = (uint64_t)limbs[i] << shift;
        r.limbs[i + words] |= (uint32_t)v;
        r.limbs[i + words + 1] |= (uint32_t)(v >> 32);
    }
    r.sign = sign;
    r.trim();
    return r;
}

void BigNumber::divide(const BigNumber& a, const BigNumber& b, BigNumber& div)
{
    // div is emptied before the operands are used, so sharing storage with one of them would
    // destroy it.
    if (&div == &a || &div == &b)
        assertFailed("&div != &a && &div != &b", "bignumber", 479, 0, 0);
    if (a.sign != 1 || b.sign != 1)
        assertFailed("a.sign==1 && b.sign==1", "bignumber", 480, 0, 0);
    if (b.isZero())
        assertFailed("0", "bignumber", 483, 0, 0);
    div.limbs.resize(0);
    div.sign = 1;
    BigNumber rest(a);
    // Starts at the highest bit the quotient can have: 31 when both have the same number of limbs.
    // When a has fewer limbs than b the start is negative, the loop is skipped and the quotient is
    // 0.
    for (int bit = (a.limbs.size() - b.limbs.size() + 1) * 32 - 1; bit >= 0; bit--) {
        BigNumber trial = rest - (b << bit);
        // Zero has sign +1, so an exact fit counts as well. For 7 / 2, bit 1 leaves 3 and bit 0
        // leaves 1, giving the quotient 3.
        if (trial.sign == 1) {
            rest = trial;
            div.extend(bit / 32 + 1);
            div.limbs[bit / 32] |= 1u << (bit % 32);
        }
    }
    div.trim();
}

BigNumber BigNumber::operator%(const BigNumber& b) const
{
    // The conditions of divide apply here too: this must not be negative and b must be above zero.
    BigNumber q;
    divide(*this, b, q);
    return *this - q * b;
}

void BigNumber::modPow(const BigNumber& base, const BigNumber& exponent, const BigNumber& modulus)
{
    // The work is done in locals and stored at the end, so this may also be one of the arguments.
    BigNumber result(1);
    BigNumber square(base);
    int bits = exponent.bitLength();
    for (int k = 0; k < bits; k++) {
        // square holds base^(2^k) at this point, reduced from k = 1 on. An exponent of 5, binary
        // 101, multiplies in base and base^4.
        if (exponent.limbs[k / 32] >> (k % 32) & 1)
            result = (result * square) % modulus;
        if (k + 1 < bits)
            square = (square * square) % modulus;
    }
    *this = result;
}

int BigNumber::bitLength() const
{
    int n = limbs.size();
    if (n == 0)
        return 0;
    // The count is right only for a trimmed number; a zero limb on top would add 32 bits.
    uint32_t top = limbs[n - 1];
    int bits = 0;
    while (top != 0) {
        bits++;
        top >>= 1;
    }
    return (n - 1) * 32 + bits;
}

bool publicKeyTransform(void* words, int byteCount, const KeyPair& key)
{
    if (byteCount <= 0 || byteCount % 4 != 0)
        return false;
    if (key.modulus.isZero() || key.modulus.sign != 1 || key.exponent.sign != 1)
        return false;
    int count = byteCount / 4;
    uint8_t* bytes = (uint8_t*)words;

    BigNumber x;
    for (int i = 0; i < count; i++) {
        uint32_t w;
        memcpy(&w, bytes + 4 * i, 4);
        x.pushLimb(w);
    }
    // A block may end in zero words, which would break the rule of no leading zero limbs.
    x.trim();

    BigNumber y;
    y.modPow(x, key.exponent, key.modulus);
    // The zero test guards limbs[0], which an exponent of zero does not have.
    if (y.limbs.size() > 4 && !key.exponent.isZero() && key.exponent.limbs[0] > 100) {
        // One more limb on top of the whole block: x + 2^(32 * count).
        x.extend(count);
        // The extend above puts back zero words that trim removed, so the new limb lands exactly
        // at index count.
        x.pushLimb(1);
        BigNumber room = key.modulus - x;
        if (room.sign != 1 || room.isZero())
            return false;
        y.modPow(x, key.exponent, key.modulus);
    }
    // Tested before the first write, so a failure leaves the caller's words as they were.
    if (y.limbs.size() > count)
        return false;
    for (int i = 0; i < count; i++) {
        // Limbs trimmed from the result are written as zeros, so the whole block is replaced.
        uint32_t w = i < y.limbs.size() ? y.limbs[i] : 0;
        memcpy(bytes + 4 * i, &w, 4);
    }
    return true;
}
