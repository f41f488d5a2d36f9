#pragma once
// A vector of values whose copies share their elements: copying the list
// copies one pointer per element, and an element is cloned only when it is
// written while another list still holds it. A timeline's tracks and a
// track's clips are kept this way, so an undo snapshot of a timeline costs
// pointers and an edit copies only the tracks and clips it changes.
//
// It reads like std::vector. Const access never copies. Mutable access to
// an element (operator[], at, front, back, dereferencing a mutable
// iterator) first makes that one element this list's own; elements are
// never cloned otherwise. So read through a const view where nothing is
// written (std::as_const), or a mutable walk clones every element it
// passes over while a copy of the list is alive.
//
// A reference obtained through mutable access stays this list's own only
// until the list is copied again: write through it before taking a copy,
// not after.
//
// Lists on different threads may share elements: a shared element is only
// read, and an element is written only once no other list holds it.
#include <algorithm>
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace tremvalo {

template <class T>
class CowList {
  using Slot = std::shared_ptr<T>;

 public:
  template <bool Const>
  class Iter {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const, const T&, T&>;
    using pointer = std::conditional_t<Const, const T*, T*>;
    using SlotPtr = std::conditional_t<Const, const Slot*, Slot*>;

    Iter() = default;
    explicit Iter(SlotPtr p) : p_(p) {}
    operator Iter<true>() const
      requires(!Const)
    {
      return Iter<true>(p_);
    }

    reference operator*() const {
      if constexpr (Const)
        return **p_;
      else
        return own(*p_);
    }
    pointer operator->() const { return &**this; }
    reference operator[](difference_type n) const { return *(*this + n); }

    Iter& operator++() {
      ++p_;
      return *this;
    }
    Iter operator++(int) {
      Iter old = *this;
      ++p_;
      return old;
    }
    Iter& operator--() {
      --p_;
      return *this;
    }
    Iter operator--(int) {
      Iter old = *this;
      --p_;
      return old;
    }
    Iter& operator+=(difference_type n) {
      p_ += n;
      return *this;
    }
    Iter& operator-=(difference_type n) {
      p_ -= n;
      return *this;
    }
    friend Iter operator+(Iter i, difference_type n) { return i += n; }
    friend Iter operator+(difference_type n, Iter i) { return i += n; }
    friend Iter operator-(Iter i, difference_type n) { return i -= n; }

    template <bool C>
    difference_type operator-(const Iter<C>& o) const {
      return p_ - o.slot();
    }
    template <bool C>
    bool operator==(const Iter<C>& o) const {
      return p_ == o.slot();
    }
    template <bool C>
    std::strong_ordering operator<=>(const Iter<C>& o) const {
      return std::compare_three_way{}(static_cast<const Slot*>(p_), o.slot());
    }

    SlotPtr slot() const { return p_; }

   private:
    SlotPtr p_ = nullptr;
  };

  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  CowList() = default;
  CowList(std::initializer_list<T> values) { append(values.begin(), values.end()); }
  CowList(const std::vector<T>& values) { append(values.begin(), values.end()); }
  CowList(std::vector<T>&& values) {
    items_.reserve(values.size());
    for (T& v : values) items_.push_back(std::make_shared<T>(std::move(v)));
  }
  explicit CowList(size_type n) { resize(n); }
  template <std::input_iterator It>
  CowList(It first, It last) {
    insert(cend(), first, last);
  }

  // A plain vector of the values (a deep copy).
  std::vector<T> toVector() const { return std::vector<T>(begin(), end()); }
  operator std::vector<T>() const { return toVector(); }

  // ---- Size ----
  size_type size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void reserve(size_type n) { items_.reserve(n); }
  size_type capacity() const { return items_.capacity(); }
  void clear() { items_.clear(); }
  void resize(size_type n) {
    if (n <= items_.size()) {
      items_.resize(n);
      return;
    }
    items_.reserve(n);
    while (items_.size() < n) items_.push_back(std::make_shared<T>());
  }
  void resize(size_type n, const T& value) {
    if (n <= items_.size()) {
      items_.resize(n);
      return;
    }
    // The new elements are copies of one another: they may share.
    if (items_.size() < n) {
      Slot shared = std::make_shared<T>(value);
      items_.resize(n, shared);
    }
  }

  // ---- Elements ----
  const T& operator[](size_type i) const { return *items_[i]; }
  T& operator[](size_type i) { return own(items_[i]); }
  const T& at(size_type i) const { return *items_.at(i); }
  T& at(size_type i) { return own(items_.at(i)); }
  // The element itself, held past this list's life and read only: a later
  // write through this list (or any other) clones it first.
  std::shared_ptr<const T> share(size_type i) const { return items_[i]; }
  const T& front() const { return *items_.front(); }
  T& front() { return own(items_.front()); }
  const T& back() const { return *items_.back(); }
  T& back() { return own(items_.back()); }

  // ---- Iteration ----
  const_iterator begin() const { return const_iterator(items_.data()); }
  const_iterator end() const { return const_iterator(items_.data() + items_.size()); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  iterator begin() { return iterator(items_.data()); }
  iterator end() { return iterator(items_.data() + items_.size()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }

  // ---- Changes ----
  void push_back(const T& v) { items_.push_back(std::make_shared<T>(v)); }
  void push_back(T&& v) { items_.push_back(std::make_shared<T>(std::move(v))); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    items_.push_back(std::make_shared<T>(std::forward<Args>(args)...));
    return *items_.back();
  }
  void pop_back() { items_.pop_back(); }

  iterator insert(const_iterator pos, const T& v) { return insertSlot(pos, std::make_shared<T>(v)); }
  iterator insert(const_iterator pos, T&& v) { return insertSlot(pos, std::make_shared<T>(std::move(v))); }
  template <class... Args>
  iterator emplace(const_iterator pos, Args&&... args) {
    return insertSlot(pos, std::make_shared<T>(std::forward<Args>(args)...));
  }
  iterator insert(const_iterator pos, std::initializer_list<T> values) {
    return insert(pos, values.begin(), values.end());
  }
  // Elements of another list are shared, not copied.
  template <bool C>
  iterator insert(const_iterator pos, Iter<C> first, Iter<C> last) {
    const size_t at = index(pos);
    std::vector<Slot> shared(first.slot(), last.slot());  // the range may be this list's own
    items_.insert(items_.begin() + static_cast<difference_type>(at), std::make_move_iterator(shared.begin()),
                  std::make_move_iterator(shared.end()));
    return iterator(items_.data() + at);
  }
  template <std::input_iterator It>
  iterator insert(const_iterator pos, It first, It last) {
    const size_t at = index(pos);
    std::vector<Slot> fresh;
    for (; first != last; ++first) fresh.push_back(std::make_shared<T>(*first));
    items_.insert(items_.begin() + static_cast<difference_type>(at), std::make_move_iterator(fresh.begin()),
                  std::make_move_iterator(fresh.end()));
    return iterator(items_.data() + at);
  }

  iterator erase(const_iterator pos) {
    const size_t at = index(pos);
    items_.erase(items_.begin() + static_cast<difference_type>(at));
    return iterator(items_.data() + at);
  }
  iterator erase(const_iterator first, const_iterator last) {
    const size_t from = index(first);
    items_.erase(items_.begin() + static_cast<difference_type>(from),
                 items_.begin() + static_cast<difference_type>(index(last)));
    return iterator(items_.data() + from);
  }
  // Removes the elements for which pred(const T&) holds, cloning none.
  template <class Pred>
  size_type eraseIf(Pred pred) {
    const size_type before = items_.size();
    std::erase_if(items_, [&](const Slot& s) { return pred(std::as_const(*s)); });
    return before - items_.size();
  }
  // Calls change(T&) on each element for which pred(const T&) holds,
  // cloning only those; the number changed.
  template <class Pred, class Change>
  size_type updateIf(Pred pred, Change change) {
    size_type n = 0;
    for (Slot& s : items_)
      if (pred(std::as_const(*s))) {
        change(own(s));
        ++n;
      }
    return n;
  }
  // std::stable_sort by comp(const T&, const T&), moving pointers only.
  template <class Compare>
  void stableSort(Compare comp) {
    std::stable_sort(items_.begin(), items_.end(),
                     [&](const Slot& a, const Slot& b) { return comp(std::as_const(*a), std::as_const(*b)); });
  }
  void swap(CowList& o) noexcept { items_.swap(o.items_); }

  // Equal when of the same length with equal elements; shared elements
  // are not compared.
  friend bool operator==(const CowList& a, const CowList& b) {
    if (a.items_.size() != b.items_.size()) return false;
    for (size_t i = 0; i < a.items_.size(); ++i)
      if (a.items_[i] != b.items_[i] && !(*a.items_[i] == *b.items_[i])) return false;
    return true;
  }

  // Whether element i is the same object in both lists (not a copy).
  bool sharesElement(const CowList& o, size_type i) const { return items_.at(i) == o.items_.at(i); }

  // Elements of this type cloned on write so far, over the process.
  static uint64_t clonesMade() { return clones_.load(std::memory_order_relaxed); }

 private:
  static T& own(Slot& s) {
    if (s.use_count() != 1) {
      s = std::make_shared<T>(std::as_const(*s));
      clones_.fetch_add(1, std::memory_order_relaxed);
    } else {
      // Another list's last read of it happens before our write.
      std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *s;
  }
  iterator insertSlot(const_iterator pos, Slot s) {
    const size_t at = index(pos);
    items_.insert(items_.begin() + static_cast<difference_type>(at), std::move(s));
    return iterator(items_.data() + at);
  }
  size_t index(const_iterator pos) const { return static_cast<size_t>(pos.slot() - items_.data()); }
  template <class It>
  void append(It first, It last) {
    for (; first != last; ++first) items_.push_back(std::make_shared<T>(*first));
  }

  std::vector<Slot> items_;
  static inline std::atomic<uint64_t> clones_{0};
};

template <class T, class Pred>
typename CowList<T>::size_type erase_if(CowList<T>& list, Pred pred) {
  return list.eraseIf(std::move(pred));
}

}  // namespace tremvalo
