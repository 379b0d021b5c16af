// The game's two containers. Elements are plain records moved and initialised by byte copies
// of a prototype element each container carries; there are no bounds checks, so callers keep
// indices inside the counts.
//
// pelvector<T>: growable; valid when all bytes are zero. Growth goes to 2*count + 2 elements,
// and every slot between the count and the capacity always holds a copy of the prototype.
// pelfixed<T, N>: embedded, fixed capacity; `_size` counts BYTES. Slots from `_touched` on have
// not been written since the last clear and still hold the prototype, so clearing a large array
// of which few slots were used costs only those slots.
//
// Element types that own memory (a non-trivial destructor) are destroyed when shrunk away; the
// slot then holds the prototype again, so destroying it twice is harmless. A prototype must
// own no memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "foundation/pelassert.h"

// Byte-copy memory routines. Areas must not overlap.
// Stores n/4 words of the byte repeated four times, then the n mod 4 remaining bytes.
void fillMemory(void* dst, int value, size_t n);
// Word by word when n is a multiple of 4, otherwise byte by byte; returns n.
size_t copyMemory(void* dst, const void* src, size_t n);

// Types that may be moved with memcpy/realloc. Trivially copyable types are; an owning type
// that holds no pointer into itself declares so with a specialisation.
template <class T>
struct pelRelocatable {
    static constexpr bool value = std::is_trivially_copyable_v<T>;
};

template <class T>
constexpr bool pelOwning = !std::is_trivially_destructible_v<T>;

// Destroys an owning element and leaves a copy of the prototype in its slot.
template <class T>
inline void pelDestroyToProto(T& slot, const T& proto) {
    if constexpr (pelOwning<T>) {
        slot.~T();
        memcpy((void*)&slot, (const void*)&proto, sizeof(T));
    }
}

template <class T>
struct pelvector {
    static_assert(pelRelocatable<T>::value, "pelvector moves its elements by byte copies");

    T* first = nullptr;
    T* last = nullptr;
    T* capEnd = nullptr;
    T proto{};

    pelvector() = default;
    // Deep copy (the game never shares storage between two arrays).
    pelvector(const pelvector& o) : proto(o.proto) { *this = o; }
    ~pelvector() {
        if constexpr (pelOwning<T>) {
            for (T* p = first; p != capEnd; p++) p->~T();
        }
        free(first);
        first = last = capEnd = nullptr;
    }

    int size() const { return (int)(last - first); }
    int capacity() const { return (int)(capEnd - first); }
    bool empty() const { return last == first; }
    T& operator[](int i) { return first[i]; }
    const T& operator[](int i) const { return first[i]; }
    T* begin() { return first; }
    T* end() { return last; }
    const T* begin() const { return first; }
    const T* end() const { return last; }
    T* getEnd() { return last; }
    T* data() { return first; }
    const T* data() const { return first; }
    T& back() { return last[-1]; }

    void push_back(const T& value) {
        if (__builtin_expect(last != capEnd, 1)) {
            pushCopy(value);
            return;
        }
        pushGrowing(value);
    }

    T& push_back() {
        if (last == capEnd) grow(count());
        T* slot = last;
        memcpy((void*)slot, (const void*)&proto, sizeof(T));
        last++;
        return *slot;
    }

    // Room for n more elements past the end, the count unchanged; returns the end. A writer of
    // plain elements stores up to n there and then counts them with grownBy.
    T* roomAtEnd(int n) {
        static_assert(std::is_trivially_copyable_v<T>, "roomAtEnd is for plain elements");
        if (capEnd - last < n) grow(count() + (size_t)n);
        return last;
    }
    void grownBy(int k) { last += k; }

    // A negative count (passed as a huge size) ends in the growth assertion.
    void resize(size_t n) {
        size_t old = count();
        if (n < old) {
            for (size_t i = n; i < old; i++) pelDestroyToProto(first[i], proto);
            last = first + n;
            return;
        }
        if (n > (size_t)(capEnd - first)) grow(n);
        for (size_t i = old; i < n; i++) memcpy((void*)(first + i), (const void*)&proto, sizeof(T));
        last = first + n;
    }

    pelvector& operator=(const pelvector& o) {
        if (this == &o) return *this;
        resize(o.count());
        for (size_t i = 0; i < o.count(); i++) {
            if constexpr (pelOwning<T>)
                first[i] = o.first[i];
            else
                memcpy((void*)(first + i), (const void*)(o.first + i), sizeof(T));
        }
        return *this;
    }

    // Moves the tail up by one and stores value at index (index <= size()).
    void insert(int index, const T& value) {
        static_assert(std::is_trivially_copyable_v<T>, "insert is for plain elements");
        T v = value;
        if (last == capEnd) grow(count());
        memmove((void*)(first + index + 1), (const void*)(first + index), (count() - (size_t)index) * sizeof(T));
        memcpy((void*)(first + index), (const void*)&v, sizeof(T));
        last++;
    }

private:
    size_t count() const { return (size_t)(last - first); }

    // push_back when full, kept out of line so that the common case inlines.
    [[gnu::noinline]] void pushGrowing(const T& value) {
        // value may live in this array; find it again after the move.
        if (&value >= first && &value < last) {
            size_t at = (size_t)(&value - first);
            grow(count());
            pushCopy(first[at]);
            return;
        }
        grow(count());
        pushCopy(value);
    }

    void pushCopy(const T& value) {
        T* slot = last;
        memcpy((void*)slot, (const void*)&proto, sizeof(T));
        last++;
        if constexpr (pelOwning<T>)
            *slot = value;
        else
            memcpy((void*)slot, (const void*)&value, sizeof(T));
    }

    // Storage for 2*n + 2 elements; new slots get the prototype.
    // GCC 12 misreads repeated growth in a caller's loop as a use of the pointer realloc freed.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
    void grow(size_t n) {
        size_t used = count();
        size_t oldCap = (size_t)(capEnd - first);
        if (n > (SIZE_MAX / sizeof(T) - 2) / 2) assertFailed("0", "pelvector", 670, 0, 0);
        size_t cap = 2 * n + 2;
        T* p = (T*)realloc((void*)first, cap * sizeof(T));
        if (!p) assertFailed("0", "pelvector", 670, 0, 0);
        first = p;
        last = p + used;
        capEnd = p + cap;
        for (size_t i = oldCap; i < cap; i++) memcpy((void*)(p + i), (const void*)&proto, sizeof(T));
    }
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif
};

template <class T, int N>
struct pelfixed {
    // Slots are not constructed one by one: each starts as a byte copy of the prototype.
    union {
        T data[N];
    };
    uint32_t _size;
    T proto{};
    int _touched; // slots at or past it hold the bytes the last clear gave them

    pelfixed() : _size(0), _touched(0) {
        for (int i = 0; i < N; i++) memcpy((void*)(data + i), (const void*)&proto, sizeof(T));
    }
    // Untouched slots are prototypes and own nothing.
    ~pelfixed() {
        if constexpr (pelOwning<T>)
            for (int i = 0; i < _touched; i++) data[i].~T();
    }
    pelfixed(const pelfixed&) = delete;
    pelfixed& operator=(const pelfixed&) = delete;

    int size() const { return (int)(_size / sizeof(T)); }
    static constexpr int maxSize() { return N; }
    T& operator[](int i) { return data[i]; }
    const T& operator[](int i) const { return data[i]; }
    T* begin() { return data; }
    T* end() { return data + size(); }
    const T* begin() const { return data; }
    const T* end() const { return data + size(); }

    T& push_back() {
        if (_size >= N * sizeof(T)) assertFailed("_size < maxSize*sizeof(TYPE)", "pelvector", 197, (int)sizeof(T), -1);
        T& slot = data[size()];
        pelDestroyToProto(slot, proto);
        memcpy((void*)&slot, (const void*)&proto, sizeof(T));
        _size += sizeof(T);
        touch(size());
        return slot;
    }

    void push_back(const T& value) {
        if (_size >= N * sizeof(T)) assertFailed("_size < maxSize*sizeof(TYPE)", "pelvector", 207, (int)sizeof(T), -2);
        data[size()] = value;
        _size += sizeof(T);
        touch(size());
    }

    // The element is not destroyed; the next push_back reuses its slot.
    void pop_back() {
        if (_size == 0) assertFailed("0", "pelvector", 75, 0, 0);
        _size -= sizeof(T);
    }

    void resize(int n) {
        // Same capacity check as push_back: growing past N would write behind the array.
        if (n < 0 || n > N) assertFailed("_size < maxSize*sizeof(TYPE)", "pelvector", 197, (int)sizeof(T), n);
        int old = size();
        for (int i = n; i < old; i++) pelDestroyToProto(data[i], proto);
        for (int i = old; i < n; i++) memcpy((void*)(data + i), (const void*)&proto, sizeof(T));
        _size = (uint32_t)n * sizeof(T);
        touch(n);
    }

    void clear() {
        resize(0);
        // The untouched slots all got the same bytes; when the prototype has changed since,
        // they are rewritten too.
        int end = _touched;
        if (end < N && memcmp((const void*)(data + end), (const void*)&proto, sizeof(T)) != 0) end = N;
        // Also frees what popped elements still own.
        for (int i = 0; i < end; i++) {
            if constexpr (pelOwning<T>)
                pelDestroyToProto(data[i], proto);
            else
                memcpy((void*)(data + i), (const void*)&proto, sizeof(T));
        }
        _touched = 0;
    }

private:
    void touch(int n) {
        if (n > _touched) _touched = n;
    }
};
