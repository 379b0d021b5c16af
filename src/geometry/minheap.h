#pragma once
// The binary min-heap shared by the plane heap, the sphere builder's vertex heap and the
// tessellator's candidates. The sift rules decide the order of equal keys, and that order
// reaches contacts and meshes, so they are fixed: push swaps with the parent ((i - 1) / 2) while
// strictly less; pop moves the last entry to the root and sifts it down, taking the right child
// only when it is strictly less than the left one and swapping only when strictly less.
//
// Storage is the caller's: `entries` with room for `capacity`; push refuses past it.

template <class Entry, bool (*less)(const Entry&, const Entry&)>
struct MinHeap {
  Entry* entries;
  int count;
  int capacity;

  bool push(const Entry& e) {
    if (count >= capacity) return false;
    int i = count++;
    entries[i] = e;
    while (i > 0) {
      int parent = (i - 1) / 2;
      if (!less(entries[i], entries[parent])) break;
      Entry t = entries[i];
      entries[i] = entries[parent];
      entries[parent] = t;
      i = parent;
    }
    return true;
  }

  // The heap must not be empty.
  Entry pop() {
    Entry top = entries[0];
    count--;
    if (count > 0) {
      entries[0] = entries[count];
      int i = 0;
      for (;;) {
        int left = 2 * i + 1;
        if (left >= count) break;
        int child = left;
        if (left + 1 < count && less(entries[left + 1], entries[left])) child = left + 1;
        if (!less(entries[child], entries[i])) break;
        Entry t = entries[i];
        entries[i] = entries[child];
        entries[child] = t;
        i = child;
      }
    }
    return top;
  }
};
