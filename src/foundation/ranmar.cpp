/*
 * Subtractive generator with a 97-entry lag table: seed builds the entries bit by bit, then next
 * replaces one entry by the difference of two and subtracts a second running sequence, c. The
 * constructor seeds, so next can be called at once.
 */
#include "foundation/ranmar.h"

ranmar::ranmar() { seed(17985, 21338); }

void ranmar::seed(int ij, int kl)
{
    if (ij < 0 || ij > 31328 || kl < 0 || kl > 30081) {
        ij = 1231;
        kl = 7354;
    }
    int i = (ij / 177) % 177 + 2;
    int j = ij % 177 + 2;
    int k = (kl / 169) % 178 + 1;
    int l = kl % 169;
    u[0] = 0.0f;
    for (int n = 1; n <= 97; n++) {
        float s = 0.0f;
        float t = 0.5f;
        for (int bit = 0; bit < 24; bit++) {
            int m = ((i * j) % 179 * k) % 179;
            i = j;
            j = k;
            k = m;
            l = (53 * l + 1) % 169;
            if ((l * m) % 64 >= 32)
                s = s + t;
            t = t * 0.5f;
        }
        u[n] = s;
    }
    c = 362436.0f / 16777216.0f;
    cd = 7654321.0f / 16777216.0f;
    cm = 16777213.0f / 16777216.0f;
    i97 = 97;
    j97 = 33;
}

double ranmar::next()
{
    float x = u[i97] - u[j97];
    if (x < 0.0f)
        x = x + 1.0f;
    u[i97] = x;
    // Both indices step down together and wrap from 1 to 97, which keeps their distance around the
    // table constant.
    i97--;
    if (i97 == 0)
        i97 = 97;
    j97--;
    if (j97 == 0)
        j97 = 97;
    c = c - cd;
    if (c < 0.0f)
        c = c + cm;
    x = x - c;
    if (x < 0.0f)
        x = x + 1.0f;
    return x;
}
