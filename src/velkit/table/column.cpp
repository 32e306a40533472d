/*
 * Stores and edits a column whose storage form follows the kinds of cell written to it. A column
 * starts with only a size. The first present cell makes it typed through becomeTyped, and a
 * present cell of another kind turns it into plain cells through becomeMixed. Typed storage keeps
 * a placeholder in each slot that is nothing, so data_, absent_ and missing_ have to change
 * together, and an empty absent_ means that no typed cell is missing. Coded texts are a compact
 * form for reading, which set, push_back and append turn into plain texts before they compare
 * kinds.
 */
#include "velkit/table/column.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velkit {

namespace {

template <std::size_t K>
using Kindc = std::integral_constant<std::size_t, K>;

// Calls fn(Kindc<k>{}) for a typed kind k (1 to 6, as Cell's alternatives).
template <class Fn>
void forKind(std::size_t k, Fn&& fn) {
  // Kinds outside 1 to 6 fall through without calling fn, so callers deal with untyped, mixed and
  // coded storage themselves.
  switch (k) {
    case 1: fn(Kindc<1>{}); break;
    case 2: fn(Kindc<2>{}); break;
    case 3: fn(Kindc<3>{}); break;
    case 4: fn(Kindc<4>{}); break;
    case 5: fn(Kindc<5>{}); break;
    case 6: fn(Kindc<6>{}); break;
    default: break;
  }
}

// What a typed vector holds for a cell that is nothing: NaN among reals, else a default value.
template <class T>
T vacant() {
  // NaN in the vacant slots lets realsOrNaN hand out the vector as it is, without consulting the
  // mask.
  if constexpr (std::is_same_v<T, double>) return std::numeric_limits<double>::quiet_NaN();
  else return T{};
}

template <std::size_t K, class T>
Cell asCell(const T& stored) {
  if constexpr (K == 1) return Cell(std::in_place_index<1>, stored != 0);
  else return Cell(std::in_place_index<K>, stored);
}

template <std::size_t K>
auto storedOf(Cell&& cell) {
  if constexpr (K == 1) return static_cast<char>(std::get<1>(cell));
  else return std::get<K>(std::move(cell));
}

// Gives 0 when no cell is present and the number of Cell alternatives, 7, when kinds differ; 7 is
// also kMixed, which the constructor below relies on.
std::size_t presentKind(const std::vector<Cell>& cells) {
  std::size_t kind = 0;
  for (const auto& c : cells) {
    if (c.index() == 0) continue;
    if (kind == 0) kind = c.index();
    else if (c.index() != kind) return std::variant_size_v<Cell>;
  }
  return kind;
}

[[noreturn]] void outOfRange(std::size_t i, std::size_t size) {
  throw std::out_of_range(fmt::format("cell {} of a column of {}", i, size));
}

}  // namespace

Column::Column(std::size_t n, const Cell& cell) : size_(n) {
  if (cell.index() == 0 || n == 0) return;
  becomeTyped(cell.index());
  // becomeTyped marks all n cells as nothing, and each set then clears one mark. For n = 3
  // missing_ goes 3, 2, 1, 0, and the mask is dropped at the last.
  for (std::size_t i = 0; i < n; ++i) set(i, cell);
}

Column::Column(std::vector<Cell> cells) : size_(cells.size()) {
  std::size_t kind = presentKind(cells);
  if (kind == 0) return;
  if (kind == kMixed) {
    data_ = std::move(cells);
    return;
  }
  // push_back counts the cells again, so the size goes back to 0 first; the room wanted is kept in
  // reserve_ until the first present cell fixes the kind.
  size_ = 0;
  reserve_ = cells.size();
  for (auto& c : cells) push_back(std::move(c));
}

Column Column::fromReals(std::vector<double> reals, NaNs nans) {
  Column c;
  c.size_ = reals.size();
  if (nans == NaNs::Missing) {
    for (std::size_t i = 0; i < reals.size(); ++i) {
      if (!std::isnan(reals[i])) continue;
      // The mask is made at the first NaN, so reals without one keep it empty. The reals {1.0,
      // NaN} read as Missing give the mask {0, 1} and missing_ 1.
      if (c.absent_.empty()) c.absent_.assign(reals.size(), 0);
      c.absent_[i] = 1;
      ++c.missing_;
    }
  }
  c.data_.emplace<kReals>(std::move(reals));
  return c;
}

Column Column::fromIntegers(std::vector<std::int64_t> integers) {
  Column c;
  c.size_ = integers.size();
  c.data_.emplace<kIntegers>(std::move(integers));
  return c;
}

namespace {

// The largest of `codes`, 0 for none; 16 at a time where the processor has 16-byte vectors.
std::uint8_t largestCode(const std::vector<std::uint8_t>& codes) {
  std::size_t i = 0;
  std::uint8_t top = 0;
#if defined(__SSE2__)
  __m128i most = _mm_setzero_si128();
  for (; i + 16 <= codes.size(); i += 16)
    most = _mm_max_epu8(most, _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes.data() + i)));
  std::uint8_t lanes[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), most);
  for (std::uint8_t lane : lanes) top = std::max(top, lane);
#endif
  // Takes the codes left over from the 16-byte steps, such as the last 4 of 20, or all of them
  // where there is no SSE2.
  for (; i < codes.size(); ++i) top = std::max(top, codes[i]);
  return top;
}

}  // namespace

Column Column::fromTextCodes(std::vector<std::uint8_t> codes, std::vector<std::string> texts) {
  // Checking the largest code covers every code, so later reads can index texts unchecked. Empty
  // codes are let through because their largest is 0, which would fail against an empty list of
  // texts.
  if (std::uint8_t top = largestCode(codes); !codes.empty() && top >= texts.size())
    throw std::out_of_range(fmt::format("text code {} of {} texts", top, texts.size()));
  Column c;
  c.size_ = codes.size();
  c.data_.emplace<kCodes>(TextCodes{std::move(codes), std::move(texts)});
  return c;
}

void Column::decodeTexts() {
  auto* coded = std::get_if<kCodes>(&data_);
  if (!coded) return;
  std::vector<std::string> texts;
  texts.reserve(std::max(reserve_, size_));
  for (auto code : coded->codes) texts.push_back(coded->texts[code]);
  data_ = std::move(texts);
  reserve_ = 0;
}

void Column::reserve(std::size_t n) {
  // Neither form has its final vector yet, so the request is remembered for becomeTyped,
  // becomeMixed or decodeTexts to use.
  if (data_.index() == 0 || data_.index() == kCodes) reserve_ = std::max(reserve_, n);
  else std::visit([n](auto& v) {
      using V = std::decay_t<decltype(v)>;
      if constexpr (!std::is_same_v<V, std::monostate> && !std::is_same_v<V, TextCodes>) v.reserve(n);
    }, data_);
}

void Column::resize(std::size_t n) {
  if (n == size_) return;
  decodeTexts();
  if (typed()) {
    if (n < size_) {
      if (!absent_.empty()) {
        // The marks being cut off are counted while they still exist: mask {0, 1, 1} cut to 2
        // cells takes missing_ from 2 to 1.
        missing_ -= static_cast<std::size_t>(std::count(absent_.begin() + static_cast<std::ptrdiff_t>(n), absent_.end(), 1));
        absent_.resize(n);
        if (missing_ == 0) absent_.clear();
      }
    } else {
      // Existing cells need their 0 entries before the mask grows; otherwise the next line would
      // mark them as nothing too.
      if (absent_.empty()) absent_.assign(size_, 0);
      absent_.resize(n, 1);
      missing_ += n - size_;
    }
    forKind(data_.index(), [&](auto k) {
      auto& v = std::get<decltype(k)::value>(data_);
      v.resize(n, vacant<typename std::decay_t<decltype(v)>::value_type>());
    });
  } else if (auto* cells = std::get_if<kMixed>(&data_)) {
    cells->resize(n);
  }
  size_ = n;
}

const Cell Column::operator[](std::size_t i) const {
  switch (data_.index()) {
    case 0: return Cell{};
    case kMixed: return std::get<kMixed>(data_)[i];
    case kCodes: {
      const auto& coded = std::get<kCodes>(data_);
      return Cell(std::in_place_index<4>, coded.texts[coded.codes[i]]);
    }
    default: break;
  }
  Cell out;
  // The mask is asked before the vector, or a placeholder such as 0 or an empty text would be read
  // as a real value.
  if (absentAt(i)) return out;
  forKind(data_.index(), [&](auto k) { out = asCell<decltype(k)::value>(std::get<decltype(k)::value>(data_)[i]); });
  return out;
}

const Cell Column::at(std::size_t i) const {
  if (i >= size_) outOfRange(i, size_);
  return (*this)[i];
}

// Expects a column without a kind yet, so all its existing cells are nothing and are marked so;
// the caller then writes the present one.
void Column::becomeTyped(std::size_t kind) {
  forKind(kind, [&](auto k) {
    auto& v = data_.emplace<decltype(k)::value>();
    v.reserve(std::max(reserve_, size_));
    v.resize(size_, vacant<typename std::decay_t<decltype(v)>::value_type>());
  });
  reserve_ = 0;
  if (size_ > 0) {
    absent_.assign(size_, 1);
    missing_ = size_;
  }
}

void Column::becomeMixed() {
  std::vector<Cell> cells;
  cells.reserve(std::max(reserve_, size_));
  // Reads go through operator[] while the old storage and mask are still in place; afterwards the
  // cells themselves say which are nothing.
  for (std::size_t i = 0; i < size_; ++i) cells.push_back((*this)[i]);
  data_ = std::move(cells);
  absent_.clear();
  missing_ = 0;
  reserve_ = 0;
}

void Column::markAbsent(std::size_t i, bool absent) {
  // Returning when nothing changes keeps missing_ equal to the number of marks when a cell is
  // overwritten by one of the same state.
  if (absentAt(i) == absent) return;
  if (absent_.empty()) absent_.assign(size_, 0);
  absent_[i] = absent;
  if (absent) {
    ++missing_;
  } else if (--missing_ == 0) {
    absent_.clear();
  }
}

void Column::setNothing(std::size_t i) {
  if (auto* cells = std::get_if<kMixed>(&data_)) {
    (*cells)[i] = Cell{};
  } else if (typed() && !absentAt(i)) {
    forKind(data_.index(), [&](auto k) {
      auto& v = std::get<decltype(k)::value>(data_);
      v[i] = vacant<typename std::decay_t<decltype(v)>::value_type>();
    });
    markAbsent(i, true);
  }
}

void Column::set(std::size_t i, Cell cell) {
  if (i >= size_) outOfRange(i, size_);
  // Coded texts have storage index 8 and text cells index 4, so without decoding first a text
  // would look like another kind and make the column mixed.
  decodeTexts();
  const std::size_t kind = cell.index();
  if (kind == 0) return setNothing(i);
  if (data_.index() == 0) becomeTyped(kind);
  else if (data_.index() != kind && data_.index() != kMixed) becomeMixed();
  if (auto* cells = std::get_if<kMixed>(&data_)) {
    (*cells)[i] = std::move(cell);
    return;
  }
  forKind(kind, [&](auto k) { std::get<decltype(k)::value>(data_)[i] = storedOf<decltype(k)::value>(std::move(cell)); });
  markAbsent(i, false);
}

void Column::push_back(Cell cell) {
  decodeTexts();
  const std::size_t kind = cell.index();
  // The test for 0 matters: nothing pushed onto a column without a kind would match 0 == 0, and
  // forKind would then store nothing while the size still grew.
  if (kind != 0 && kind == data_.index()) {
    forKind(kind, [&](auto k) { std::get<decltype(k)::value>(data_).push_back(storedOf<decltype(k)::value>(std::move(cell))); });
    if (!absent_.empty()) absent_.push_back(0);
    ++size_;
  } else if (auto* cells = std::get_if<kMixed>(&data_)) {
    cells->push_back(std::move(cell));
    ++size_;
  } else {
    // Grows by a cell that is nothing and lets set settle the kind, the mask and any change to
    // mixed.
    resize(size_ + 1);
    set(size_ - 1, std::move(cell));
  }
}

void Column::append(const Column& other) {
  // Inserting a vector's own range into itself is not allowed, so a column appended to itself
  // works from a copy.
  if (&other == this) {
    const Column copy = other;
    return append(copy);
  }
  decodeTexts();
  if (typed() && other.data_.index() == data_.index()) {
    const std::size_t before = size_;
    forKind(data_.index(), [&](auto k) {
      auto& v = std::get<decltype(k)::value>(data_);
      const auto& w = std::get<decltype(k)::value>(other.data_);
      v.insert(v.end(), w.begin(), w.end());
    });
    size_ += other.size_;
    if (!absent_.empty() || !other.absent_.empty()) {
      // Writes zeros for the old cells if they had no mask, and changes nothing if they had one.
      // Two unmasked cells followed by a column masked {0, 1} give {0, 0, 0, 1}.
      absent_.resize(before, 0);
      if (other.absent_.empty()) absent_.resize(size_, 0);
      else absent_.insert(absent_.end(), other.absent_.begin(), other.absent_.end());
      missing_ += other.missing_;
    }
    return;
  }
  reserve(size_ + other.size_);
  for (std::size_t i = 0; i < other.size_; ++i) push_back(other[i]);
}

Column Column::take(std::span<const std::size_t> rows) const {
  // All positions are checked before any are copied, since the reads below are unchecked.
  // Positions may repeat and come in any order.
  for (std::size_t r : rows)
    if (r >= size_) outOfRange(r, size_);
  Column out;
  if (auto* coded = std::get_if<kCodes>(&data_)) {
    // All the texts are copied, even those no picked row uses, so the codes keep their meaning.
    TextCodes picked{{}, coded->texts};
    picked.codes.reserve(rows.size());
    for (std::size_t r : rows) picked.codes.push_back(coded->codes[r]);
    out.size_ = rows.size();
    out.data_ = std::move(picked);
    return out;
  }
  if (!typed()) {
    out.reserve(rows.size());
    // push_back works out the kind afresh, so rows 0 and 2 of the mixed cells {1, "a", 2} come out
    // as a column of integers.
    for (std::size_t r : rows) out.push_back((*this)[r]);
    return out;
  }
  forKind(data_.index(), [&](auto k) {
    const auto& v = std::get<decltype(k)::value>(data_);
    auto& w = out.data_.emplace<decltype(k)::value>();
    w.reserve(rows.size());
    for (std::size_t r : rows) w.push_back(v[r]);
  });
  out.size_ = rows.size();
  if (!absent_.empty()) {
    out.absent_.reserve(rows.size());
    for (std::size_t r : rows) out.absent_.push_back(absent_[r]);
    // Counted from the picked marks because rows may repeat: mask {0, 1, 0} with rows {2, 1, 1}
    // gives {0, 1, 1} and missing_ 2.
    out.missing_ = static_cast<std::size_t>(std::count(out.absent_.begin(), out.absent_.end(), 1));
    if (out.missing_ == 0) out.absent_.clear();
  }
  return out;
}

std::vector<Cell> Column::cells() const {
  if (auto* cells = std::get_if<kMixed>(&data_)) return *cells;
  std::vector<Cell> out;
  out.reserve(size_);
  for (std::size_t i = 0; i < size_; ++i) out.push_back((*this)[i]);
  return out;
}

std::optional<std::span<const double>> Column::reals() const {
  // Only cells that are nothing rule the span out; a present NaN is still handed out among the
  // reals.
  if (!absent_.empty()) return std::nullopt;
  return realsOrNaN();
}

std::optional<std::span<const double>> Column::realsOrNaN() const {
  if (auto* reals = std::get_if<kReals>(&data_)) return std::span<const double>(*reals);
  return std::nullopt;
}

std::optional<std::span<const std::int64_t>> Column::integers() const {
  auto* ints = std::get_if<kIntegers>(&data_);
  // Integers have no value to stand for nothing, and a vacant slot holds 0, so a column with a
  // missing cell gives no span.
  if (!ints || !absent_.empty()) return std::nullopt;
  return std::span<const std::int64_t>(*ints);
}

bool operator==(const Column& a, const Column& b) {
  if (a.size_ != b.size_) return false;
  // Whole vectors are compared only when no mask is involved. Coded texts take the loop, so they
  // equal plain texts, or other codes, that spell the same cells.
  if (a.typed() && a.data_.index() == b.data_.index() && a.absent_.empty() && b.absent_.empty())
    return a.data_ == b.data_;
  for (std::size_t i = 0; i < a.size_; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace velkit
