#pragma once
// A column of table cells, stored as one typed vector while its present cells share a kind
// (bools, integers, reals, texts, dates or date-times), with a mask of the cells that are
// nothing; a column whose cells differ in kind keeps them as cells. Reads give cells by value;
// writes go through set().
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "velkit/table/cell.hpp"

namespace velkit {

// Arithmetic works cell by cell: a missing cell gives a missing cell, integers stay integers
// except under division, bools count as 0 and 1, texts only add (concatenate) and anything else
// throws ValueError. A scalar operand is any cell.
class Column {
 public:
  // The kind of every present cell: None while every cell is nothing, Mixed once kinds differ.
  // A write of a cell of another kind turns a typed column Mixed.
  enum class Kind : std::uint8_t { None, Bools, Integers, Reals, Texts, Dates, Times, Mixed };
  // How fromReals reads a NaN: a present NaN real, or nothing.
  enum class NaNs : std::uint8_t { Present, Missing };

  class const_iterator;
  using iterator = const_iterator;
  using reverse_iterator = std::reverse_iterator<const_iterator>;
  using const_reverse_iterator = reverse_iterator;
  using value_type = Cell;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = const Cell;
  using const_reference = const Cell;

  Column() = default;
  // `n` cells that are nothing.
  explicit Column(std::size_t n) : size_(n) {}
  Column(std::size_t n, const Cell& cell);
  Column(std::vector<Cell> cells);
  Column(std::initializer_list<Cell> cells) : Column(std::vector<Cell>(cells)) {}
  template <std::input_iterator It>
  Column(It first, It last) {
    for (; first != last; ++first) push_back(*first);
  }

  static Column fromReals(std::vector<double> reals, NaNs nans = NaNs::Present);
  static Column fromIntegers(std::vector<std::int64_t> integers);
  // Texts by code: cell i is texts[codes[i]]; a column of few distinct texts kept in a byte a
  // cell until it is written. Throws std::out_of_range for a code without text.
  static Column fromTextCodes(std::vector<std::uint8_t> codes, std::vector<std::string> texts);

  Kind kind() const { return data_.index() == kCodes ? Kind::Texts : static_cast<Kind>(data_.index()); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void reserve(std::size_t n);
  void clear() { *this = Column(); }
  // Cuts to `n` cells, or grows with cells that are nothing.
  void resize(std::size_t n);

  // Unchecked, as a vector's operator[].
  const Cell operator[](std::size_t i) const;
  // Throws std::out_of_range past the end.
  const Cell at(std::size_t i) const;
  const Cell front() const { return (*this)[0]; }
  const Cell back() const { return (*this)[size_ - 1]; }

  // Throws std::out_of_range past the end.
  void set(std::size_t i, Cell cell);
  void push_back(Cell cell);
  template <class... Args>
  void emplace_back(Args&&... args) {
    push_back(Cell(std::forward<Args>(args)...));
  }
  // cell = fn(cell) for every cell, in order.
  template <class Fn>
  void transform(Fn fn) {
    Column out;
    out.reserve(size_);
    for (std::size_t i = 0; i < size_; ++i) out.push_back(fn((*this)[i]));
    *this = std::move(out);
  }
  // The cells of `other` appended.
  void append(const Column& other);
  // These cells in this order; throws std::out_of_range for a position past the end.
  Column take(std::span<const std::size_t> rows) const;
  std::vector<Cell> cells() const;

  // ---- typed access ----
  // The reals of a column of reals without a missing cell.
  std::optional<std::span<const double>> reals() const;
  // The reals of a column of reals, NaN where a cell is nothing.
  std::optional<std::span<const double>> realsOrNaN() const;
  // The integers of a column of integers without a missing cell.
  std::optional<std::span<const std::int64_t>> integers() const;
  // The value of cell `i` when it holds a T (an integer, real, text, date or date-time; bools
  // are stored otherwise), else null; valid until the column changes. Unchecked.
  template <class T>
  const T* getIf(std::size_t i) const {
    static_assert(!std::is_same_v<T, bool> && !std::is_same_v<T, std::monostate>, "no stored value to point at");
    if (auto* values = std::get_if<std::vector<T>>(&data_)) return absentAt(i) ? nullptr : &(*values)[i];
    if constexpr (std::is_same_v<T, std::string>)
      if (auto* coded = std::get_if<kCodes>(&data_)) return &coded->texts[coded->codes[i]];
    if (auto* cells = std::get_if<kMixed>(&data_)) return std::get_if<T>(&(*cells)[i]);
    return nullptr;
  }
  // x = fn(x) for every real cell; other cells stay.
  template <class Fn>
  void updateReals(Fn fn) {
    if (auto* reals = std::get_if<kReals>(&data_)) {
      for (std::size_t i = 0; i < size_; ++i)
        if (!absentAt(i)) (*reals)[i] = fn((*reals)[i]);
    } else if (auto* cells = std::get_if<kMixed>(&data_)) {
      for (auto& c : *cells)
        if (auto* x = std::get_if<double>(&c)) *x = fn(*x);
    }
  }

  // fn(reals) once over every stored real of a column of reals, to change them in place (a cell
  // that is nothing stays nothing); false, without calling fn, for a column of another kind.
  template <class Fn>
  bool updateRealSpan(Fn fn) {
    auto* reals = std::get_if<kReals>(&data_);
    if (!reals) return false;
    fn(std::span<double>(*reals));
    for (std::size_t i = 0; i < absent_.size(); ++i)
      if (absent_[i]) (*reals)[i] = std::numeric_limits<double>::quiet_NaN();
    return true;
  }

  const_iterator begin() const;
  const_iterator end() const;
  const_iterator cbegin() const;
  const_iterator cend() const;
  reverse_iterator rbegin() const;
  reverse_iterator rend() const;

  // Cell by cell, as cells compare (a NaN real equals no cell, not even a NaN one).
  friend bool operator==(const Column& a, const Column& b);

 private:
  // Texts as codes into a few distinct texts; never missing.
  struct TextCodes {
    std::vector<std::uint8_t> codes;
    std::vector<std::string> texts;
    friend bool operator==(const TextCodes&, const TextCodes&) = default;
  };
  // Alternative k holds the cells of Cell alternative k (bools as chars), then any cells, then
  // coded texts.
  using Storage = std::variant<std::monostate, std::vector<char>, std::vector<std::int64_t>, std::vector<double>,
                               std::vector<std::string>, std::vector<date::year_month_day>, std::vector<Timestamp>,
                               std::vector<Cell>, TextCodes>;
  static constexpr std::size_t kIntegers = 2;
  static constexpr std::size_t kReals = 3;
  static constexpr std::size_t kMixed = 7;
  static constexpr std::size_t kCodes = 8;

  bool absentAt(std::size_t i) const { return !absent_.empty() && absent_[i]; }
  // One typed vector (kinds 1 to 6).
  bool typed() const { return data_.index() != 0 && data_.index() < kMixed; }
  // Coded texts become plain texts before a write.
  void decodeTexts();
  void becomeTyped(std::size_t kind);
  void becomeMixed();
  void setNothing(std::size_t i);
  void markAbsent(std::size_t i, bool absent);

  Storage data_;
  std::size_t size_ = 0;
  // Empty while no typed cell is missing; else one entry per cell, 1 where it is nothing.
  std::vector<char> absent_;
  std::size_t missing_ = 0;  // the 1 entries of absent_
  std::size_t reserve_ = 0;  // room asked for before the kind was known
};

// Reads a column by position; dereferencing gives the cell by value.
class Column::const_iterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using iterator_concept = std::random_access_iterator_tag;
  using value_type = Cell;
  using difference_type = std::ptrdiff_t;
  using reference = const Cell;
  using pointer = void;

  const_iterator() = default;
  const_iterator(const Column* column, std::size_t i) : column_(column), i_(i) {}

  const Cell operator*() const { return (*column_)[i_]; }
  const Cell operator[](difference_type n) const { return (*column_)[offset(n)]; }
  const_iterator& operator++() {
    ++i_;
    return *this;
  }
  const_iterator operator++(int) {
    auto old = *this;
    ++i_;
    return old;
  }
  const_iterator& operator--() {
    --i_;
    return *this;
  }
  const_iterator operator--(int) {
    auto old = *this;
    --i_;
    return old;
  }
  const_iterator& operator+=(difference_type n) {
    i_ = offset(n);
    return *this;
  }
  const_iterator& operator-=(difference_type n) { return *this += -n; }
  friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
  friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
  friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
  friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
    return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
  }
  friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }
  friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.i_ <=> b.i_; }

 private:
  std::size_t offset(difference_type n) const { return static_cast<std::size_t>(static_cast<difference_type>(i_) + n); }

  const Column* column_ = nullptr;
  std::size_t i_ = 0;
};

inline Column::const_iterator Column::begin() const { return {this, 0}; }
inline Column::const_iterator Column::end() const { return {this, size_}; }
inline Column::const_iterator Column::cbegin() const { return begin(); }
inline Column::const_iterator Column::cend() const { return end(); }
inline Column::reverse_iterator Column::rbegin() const { return reverse_iterator(end()); }
inline Column::reverse_iterator Column::rend() const { return reverse_iterator(begin()); }

Column operator+(const Column& a, const Column& b);
Column operator-(const Column& a, const Column& b);
Column operator*(const Column& a, const Column& b);
Column operator/(const Column& a, const Column& b);
Column operator+(const Column& a, const Cell& b);
Column operator-(const Column& a, const Cell& b);
Column operator*(const Column& a, const Cell& b);
Column operator/(const Column& a, const Cell& b);
Column operator-(const Column& a);

}  // namespace velkit
