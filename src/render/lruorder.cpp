#include "render/lruorder.h"

void LruOrder::init(int32_t n)
{
    N = n;
    order.resize(2 * n);
    pos.resize(n);
    for (int32_t i = 0; i < n; i++) {
        order[i] = -1;
        order[n + i] = i;
        pos[i] = n + i;
    }
    front = n;
    back = 2 * n - 1;
}

bool LruOrder::ready() const
{
    return order.size() != 0;
}

int32_t LruOrder::oldest() const
{
    return order[back];
}

void LruOrder::touch(int32_t s)
{
    front -= 1;
    if (front < 0)
        compact();
    order[pos[s]] = -1;
    // Write the slot before looking for the new back, so that with a single slot the scan
    // finds it at once instead of running off the front.
    order[front] = s;
    pos[s] = front;
    while (order[back] == -1)
        back--;
}

void LruOrder::compact()
{
    int32_t live = 0;
    for (int32_t i = 0; i < 2 * N; i++)
        if (order[i] != -1)
            order[live++] = order[i];
    for (int32_t j = N - 1; j >= 0; j--) {
        order[N + j] = order[j];
        pos[order[N + j]] = N + j;
    }
    for (int32_t i = 0; i < N; i++)
        order[i] = -1;
    front = N - 1;
    back = 2 * N - 1;
}
