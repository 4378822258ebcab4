#include "claims/content_checks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <set>
#include <string>

namespace disk {

ChainBytes::ChainBytes(std::span<const std::uint32_t> chain, std::uint32_t clusterBytes, std::uint64_t size,
                       ClusterReader read)
    : chain_(chain), clusterBytes_(clusterBytes), size_(size), read_(std::move(read)) {}

std::span<const std::uint8_t> ChainBytes::piece(std::uint64_t offset) {
  if (offset >= size_ || clusterBytes_ == 0) return {};
  const std::uint64_t index = offset / clusterBytes_;
  if (index >= chain_.size()) {
    failed_ = true;
    return {};
  }
  int slot = heldIndex_[0] == index ? 0 : heldIndex_[1] == index ? 1 : -1;
  if (slot < 0) {
    slot = 1 - lastUsed_;
    held_[slot].resize(clusterBytes_);
    heldIndex_[slot] = ~std::uint64_t{0};
    ++generation_;
    if (!read_ || !read_(chain_[index], held_[slot])) {
      failed_ = true;
      return {};
    }
    heldIndex_[slot] = index;
  }
  lastUsed_ = slot;
  const std::uint64_t from = offset - index * clusterBytes_;
  const std::uint64_t end = std::min<std::uint64_t>(clusterBytes_, size_ - index * clusterBytes_);
  return std::span<const std::uint8_t>(held_[slot]).subspan(from, end - from);
}

bool ChainBytes::copy(std::uint64_t offset, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::span<const std::uint8_t> p = piece(offset + done);
    if (p.empty()) return false;
    const std::size_t n = std::min(p.size(), out.size() - done);
    std::memcpy(out.data() + done, p.data(), n);
    done += n;
  }
  return true;
}

std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (std::uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

namespace {

// Reads a file forward byte by byte, a cluster at a time.
class Cursor {
 public:
  explicit Cursor(ChainBytes& file, std::uint64_t at = 0) : file_(file), at_(at) {}
  std::uint64_t at() const { return at_; }
  std::uint64_t left() const { return at_ < file_.size() ? file_.size() - at_ : 0; }
  // The next byte, or -1 at the size or when it cannot be read.
  int get() {
    if (at_ < start_ || at_ - start_ >= piece_.size() || generation_ != file_.generation()) {
      piece_ = file_.piece(at_);
      start_ = at_;
      generation_ = file_.generation();
      if (piece_.empty()) return -1;
    }
    return piece_[at_++ - start_];
  }
  bool read(std::span<std::uint8_t> out) {
    if (!file_.copy(at_, out)) return false;
    at_ += out.size();
    return true;
  }
  void seek(std::uint64_t at) { at_ = at; }
  bool skip(std::uint64_t n) {
    if (n > left()) return false;
    at_ += n;
    return true;
  }
  // n bytes through f(span) in cluster-sized pieces; false when they pass the size.
  template <class F>
  bool stream(std::uint64_t n, F&& f) {
    while (n > 0) {
      std::span<const std::uint8_t> p = file_.piece(at_);
      if (p.empty()) return false;
      p = p.first(std::min<std::uint64_t>(p.size(), n));
      f(p);
      at_ += p.size();
      n -= p.size();
    }
    return true;
  }

 private:
  ChainBytes& file_;
  std::uint64_t at_;
  std::span<const std::uint8_t> piece_;
  std::uint64_t start_ = 0;
  std::uint64_t generation_ = 0;
};

// A cluster that cannot be read tells nothing about the chain.
ContentVerdict failedOr(ChainBytes& file, ContentVerdict verdict) {
  return file.failed() ? ContentVerdict::Unknown : verdict;
}

std::uint32_t be16(const std::uint8_t* p) { return std::uint32_t{p[0]} << 8 | p[1]; }
std::uint32_t be32(const std::uint8_t* p) { return be16(p) << 16 | be16(p + 2); }
std::uint32_t le16(const std::uint8_t* p) { return p[0] | std::uint32_t{p[1]} << 8; }
std::uint32_t le32(const std::uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

// Bytes after a format's end marker: none, or padding of 00h or FFh as card writers leave.
// Anything else (an appended video, a vendor's trailer) cannot be told right or wrong.
ContentVerdict trailing(ChainBytes& file, std::uint64_t end) {
  if (end == file.size()) return ContentVerdict::Valid;
  Cursor c(file, end);
  const int first = c.get();
  if (first != 0x00 && first != 0xFF) return ContentVerdict::Unknown;
  for (int b = c.get(); b >= 0; b = c.get())
    if (b != first) return ContentVerdict::Unknown;
  return failedOr(file, ContentVerdict::Valid);
}

// ---- JPEG ----

constexpr int lookBits = 9;

struct HuffmanTable {
  bool present = false;
  std::array<std::int32_t, 17> maxCode{};  // per length; -1 when no code has it
  std::array<std::int32_t, 17> minCode{};
  std::array<std::int32_t, 17> firstIndex{};
  std::array<std::uint8_t, 256> symbols{};
  // The codes of up to lookBits bits by their first lookBits bits: length << 8 | symbol, 0 when longer.
  std::array<std::uint16_t, 1 << lookBits> fast{};

  // false when the counts promise more codes than the lengths hold.
  bool build(const std::uint8_t* counts, const std::uint8_t* values, std::uint32_t total) {
    std::int32_t code = 0, index = 0;
    fast.fill(0);
    for (int len = 1; len <= 16; ++len) {
      const int n = counts[len - 1];
      firstIndex[len] = index;
      minCode[len] = code;
      if (code + n > (1 << len)) return false;
      for (int k = 0; k < n && len <= lookBits; ++k) {
        const int first = (code + k) << (lookBits - len);
        for (int fill = 0; fill < 1 << (lookBits - len); ++fill)
          fast[static_cast<std::size_t>(first + fill)] = static_cast<std::uint16_t>(len << 8 | values[index + k]);
      }
      code += n;
      index += n;
      maxCode[len] = n ? code - 1 : -1;
      code <<= 1;
    }
    std::copy(values, values + total, symbols.begin());
    present = true;
    return true;
  }
};

struct Component {
  std::uint8_t id = 0, h = 1, v = 1;
};

// The entropy-coded data of one scan as bits; a marker ends them (its bits are never taken).
class ScanBits {
 public:
  explicit ScanBits(Cursor& c) : c_(c) {}

  bool skip(int n) { return take(n) >= 0; }
  // The next n bits as a number; -1 when a marker or the size comes first.
  std::int32_t take(int n) {
    if (!need(n)) return -1;
    const std::int32_t value = n == 0 ? 0 : static_cast<std::int32_t>(peek(n));
    count_ -= n;
    return value;
  }
  int decode(const HuffmanTable& t) {
    need(lookBits);
    if (count_ >= lookBits) {
      const std::uint16_t hit = t.fast[static_cast<std::size_t>(peek(lookBits))];
      if (hit != 0) {
        count_ -= hit >> 8;
        return hit & 0xFF;
      }
    }
    // Longer codes, or the last bits before a marker.
    std::int32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
      if (!need(len)) return -1;
      code = static_cast<std::int32_t>(peek(len));
      if (t.maxCode[len] >= code && code >= t.minCode[len]) {
        count_ -= len;
        return t.symbols[static_cast<std::size_t>(t.firstIndex[len] + code - t.minCode[len])];
      }
    }
    return -1;
  }
  // The marker after the bits (the rest of the byte is padding); -1 when data comes first.
  int marker() {
    if (marker_ < 0) {
      // Whole bytes still held were data, not padding.
      if (count_ >= 8) return -1;
      if (c_.get() != 0xFF) return -1;
      int next = c_.get();
      while (next == 0xFF) next = c_.get();
      if (next <= 0) return -1;
      marker_ = next;
    } else if (count_ >= 8) {
      return -1;
    }
    count_ = 0;
    const int m = marker_;
    marker_ = -1;
    return m == 0x100 ? -1 : m;
  }

 private:
  std::uint32_t peek(int n) const { return static_cast<std::uint32_t>(bits_ >> (count_ - n)) & ((1u << n) - 1); }
  // At least n bits held, unless a marker or the size comes first.
  bool need(int n) {
    while (count_ < n) {
      if (marker_ >= 0) return false;
      const int b = c_.get();
      if (b < 0) {
        marker_ = 0x100;
        return false;
      }
      if (b == 0xFF) {
        int next = c_.get();
        if (next != 0) {
          while (next == 0xFF) next = c_.get();
          marker_ = next < 0 ? 0x100 : next;
          return false;
        }
      }
      bits_ = bits_ << 8 | static_cast<std::uint8_t>(b);
      count_ += 8;
    }
    return true;
  }

  Cursor& c_;
  std::uint64_t bits_ = 0;
  int count_ = 0;
  int marker_ = -1;
};

class JpegCheck {
  struct ScanComponent {
    Component component;
    std::uint8_t dc = 0, ac = 0;
  };

 public:
  // An image from offset; depth counts the images before it in the same file.
  JpegCheck(ChainBytes& file, std::uint64_t offset, int depth) : file_(file), c_(file, offset), depth_(depth) {}

  ContentVerdict run() {
    if (c_.get() != 0xFF || c_.get() != 0xD8) return ContentVerdict::Unknown;
    int marker = -1;
    for (;;) {
      if (marker < 0) {
        if (c_.get() != 0xFF) return invalid();
        marker = c_.get();
        while (marker == 0xFF) marker = c_.get();
        if (marker < 0) return invalid();
      }
      const int m = marker;
      marker = -1;
      if (m == 0xD9) return failedOr(file_, after(c_.at()));
      if (m == 0x01) continue;
      if (m == 0x00 || m == 0xD8 || (m >= 0xD0 && m <= 0xD7)) return invalid();
      std::array<std::uint8_t, 2> lengthBytes{};
      if (!c_.read(lengthBytes)) return invalid();
      const std::uint32_t length = be16(lengthBytes.data());
      if (length < 2 || length - 2 > c_.left()) return invalid();
      if (m == 0xC4 || (m >= 0xC0 && m <= 0xCF && m != 0xC8 && m != 0xCC) || m == 0xDD || m == 0xDA) {
        std::vector<std::uint8_t> segment(length - 2);
        if (!c_.read(segment)) return invalid();
        if (!segmentRead(m, segment)) return invalid();
        if (m == 0xDA) {
          marker = scan();
          if (marker < 0) return invalid();
        }
      } else if (!c_.skip(length - 2)) {
        return invalid();
      }
    }
  }

 private:
  ContentVerdict invalid() { return failedOr(file_, ContentVerdict::Invalid); }

  // Cameras put further images (a large preview, the other eye's) after the first's end.
  ContentVerdict after(std::uint64_t end) {
    std::array<std::uint8_t, 3> head{};
    if (depth_ < 4 && file_.size() - end >= head.size() && file_.copy(end, head) && head[0] == 0xFF &&
        head[1] == 0xD8 && head[2] == 0xFF) {
      JpegCheck next(file_, end, depth_ + 1);
      const ContentVerdict verdict = next.run();
      followed_ = followed_ || next.followed_;
      return verdict;
    }
    return trailing(file_, end);
  }

 public:
  // Whether a scan was followed by its markers only.
  bool followed() const { return followed_; }

 private:

  bool segmentRead(int m, std::span<const std::uint8_t> s) {
    if (m == 0xC4) return tables(s);
    if (m == 0xDD) {
      if (s.size() < 2) return false;
      interval_ = be16(s.data());
      return true;
    }
    if (m == 0xDA) return scanHeader(s);
    // A frame: sequential Huffman coding is decoded; the other codings are followed by markers.
    if (s.size() < 6) return false;
    huffmanSequential_ = m == 0xC0 || m == 0xC1;
    huffmanProgressive_ = m == 0xC2;
    height_ = be16(s.data() + 1);
    width_ = be16(s.data() + 3);
    const std::size_t n = s[5];
    if (n == 0 || s.size() < 6 + 3 * n) return false;
    components_.clear();
    maxH_ = maxV_ = 1;
    for (std::size_t i = 0; i < n; ++i) {
      Component k{s[6 + 3 * i], static_cast<std::uint8_t>(s[7 + 3 * i] >> 4), static_cast<std::uint8_t>(s[7 + 3 * i] & 15)};
      if (k.h < 1 || k.h > 4 || k.v < 1 || k.v > 4) return false;
      maxH_ = std::max(maxH_, k.h);
      maxV_ = std::max(maxV_, k.v);
      components_.push_back(k);
    }
    return width_ != 0;
  }

  bool tables(std::span<const std::uint8_t> s) {
    std::size_t at = 0;
    while (at < s.size()) {
      if (s.size() - at < 17) return false;
      const std::uint8_t cls = s[at] >> 4, id = s[at] & 15;
      if (cls > 1 || id > 3) return false;
      std::uint32_t total = 0;
      for (int i = 1; i <= 16; ++i) total += s[at + i];
      if (total > 256 || s.size() - at - 17 < total) return false;
      if (!huffman_[cls][id].build(&s[at + 1], &s[at + 17], total)) return false;
      at += 17 + total;
    }
    return true;
  }

  bool scanHeader(std::span<const std::uint8_t> s) {
    if (s.empty()) return false;
    const std::size_t n = s[0];
    if (n < 1 || n > 4 || s.size() < 1 + 2 * n + 3) return false;
    scan_.clear();
    for (std::size_t i = 0; i < n; ++i) {
      auto k = std::find_if(components_.begin(), components_.end(), [&](const Component& c) { return c.id == s[1 + 2 * i]; });
      if (k == components_.end()) return false;
      scan_.push_back({*k, static_cast<std::uint8_t>(s[2 + 2 * i] >> 4), static_cast<std::uint8_t>(s[2 + 2 * i] & 15)});
    }
    const std::uint8_t ss = s[1 + 2 * n], se = s[2 + 2 * n], ah = s[3 + 2 * n] >> 4;
    // A progressive file's refinements of AC coefficients need every earlier scan's; they are
    // followed by their markers only.
    if (huffmanSequential_ && ss == 0 && se == 63) kind_ = Kind::Sequential;
    else if (huffmanProgressive_ && ss == 0 && se == 0) kind_ = ah == 0 ? Kind::DcFirst : Kind::DcRefine;
    else if (huffmanProgressive_ && ss > 0 && ss <= se && se <= 63 && ah == 0 && n == 1) kind_ = Kind::AcFirst;
    else kind_ = Kind::Followed;
    spectralStart_ = ss;
    spectralEnd_ = se;
    const bool dc = kind_ == Kind::Sequential || kind_ == Kind::DcFirst;
    const bool ac = kind_ == Kind::Sequential || kind_ == Kind::AcFirst;
    for (const ScanComponent& k : scan_)
      if ((dc && (k.dc > 3 || !huffman_[0][k.dc].present)) || (ac && (k.ac > 3 || !huffman_[1][k.ac].present)))
        kind_ = Kind::Followed;
    if (height_ == 0) kind_ = Kind::Followed;
    return true;
  }

  // The scan's data up to the marker after it (returned; -1 when the data is not the scan's).
  int scan() {
    followed_ = followed_ || kind_ == Kind::Followed;
    return kind_ == Kind::Followed ? followScan() : decodeScan();
  }

  // Restart markers must come in turn; the first marker of another kind ends the scan.
  int followScan() {
    int expected = 0;
    for (;;) {
      int b = c_.get();
      if (b < 0) return -1;
      if (b != 0xFF) continue;
      b = c_.get();
      while (b == 0xFF) b = c_.get();
      if (b < 0) return -1;
      if (b == 0) continue;
      if (b >= 0xD0 && b <= 0xD7) {
        if (b - 0xD0 != expected) return -1;
        expected = (expected + 1) & 7;
        continue;
      }
      return b;
    }
  }

  // Every code of every block must be one the tables hold, every MCU whole before a marker, a
  // restart marker in turn after each interval, and the marker after the last MCU.
  int decodeScan() {
    eobRun_ = 0;
    std::uint64_t mcus = 0;
    std::uint32_t blocksPerMcu = 0;
    if (scan_.size() == 1) {
      const Component& k = scan_[0].component;
      const std::uint64_t w = (std::uint64_t{width_} * k.h + maxH_ - 1) / maxH_;
      const std::uint64_t h = (std::uint64_t{height_} * k.v + maxV_ - 1) / maxV_;
      mcus = ((w + 7) / 8) * ((h + 7) / 8);
      blocksPerMcu = 1;
    } else {
      mcus = ((width_ + 8u * maxH_ - 1) / (8u * maxH_)) * std::uint64_t{(height_ + 8u * maxV_ - 1) / (8u * maxV_)};
    }
    ScanBits bits(c_);
    int expected = 0;
    for (std::uint64_t mcu = 0; mcu < mcus; ++mcu) {
      if (interval_ != 0 && mcu != 0 && mcu % interval_ == 0) {
        if (bits.marker() != 0xD0 + expected) return -1;
        eobRun_ = 0;
        expected = (expected + 1) & 7;
      }
      for (const ScanComponent& k : scan_) {
        const std::uint32_t blocks = blocksPerMcu == 1 ? 1 : std::uint32_t{k.component.h} * k.component.v;
        for (std::uint32_t b = 0; b < blocks; ++b)
          if (!block(bits, k)) return -1;
      }
    }
    const int m = bits.marker();
    return m >= 0xD0 && m <= 0xD7 ? -1 : m;
  }

  bool block(ScanBits& bits, const ScanComponent& k) {
    if (kind_ == Kind::DcRefine) return bits.skip(1);
    if (kind_ == Kind::AcFirst) return acBand(bits, k);
    const int dc = bits.decode(huffman_[0][k.dc]);
    if (kind_ == Kind::DcFirst) return dc >= 0 && dc <= 15 && bits.skip(dc);
    if (dc < 0 || dc > 15 || !bits.skip(dc)) return false;
    for (int i = 1; i < 64;) {
      const int rs = bits.decode(huffman_[1][k.ac]);
      if (rs < 0) return false;
      const int run = rs >> 4, size = rs & 15;
      if (size == 0) {
        if (run != 15) break;
        i += 16;
        continue;
      }
      if (!bits.skip(size)) return false;
      i += run + 1;
    }
    return true;
  }

  // The first pass over a band of AC coefficients; a run of blocks may end at once (EOB run).
  bool acBand(ScanBits& bits, const ScanComponent& k) {
    if (eobRun_ > 0) {
      --eobRun_;
      return true;
    }
    for (int i = spectralStart_; i <= spectralEnd_;) {
      const int rs = bits.decode(huffman_[1][k.ac]);
      if (rs < 0) return false;
      const int run = rs >> 4, size = rs & 15;
      if (size == 0) {
        if (run == 15) {
          i += 16;
          continue;
        }
        const std::int32_t extra = bits.take(run);
        if (extra < 0) return false;
        eobRun_ = (std::uint32_t{1} << run) - 1 + static_cast<std::uint32_t>(extra);
        return true;
      }
      if (!bits.skip(size)) return false;
      i += run + 1;
    }
    return true;
  }

  enum class Kind { Sequential, DcFirst, DcRefine, AcFirst, Followed };

  ChainBytes& file_;
  Cursor c_;
  HuffmanTable huffman_[2][4];
  Kind kind_ = Kind::Followed;
  std::uint8_t spectralStart_ = 0, spectralEnd_ = 63;
  std::uint32_t eobRun_ = 0;
  std::vector<Component> components_;
  std::vector<ScanComponent> scan_;
  std::uint32_t width_ = 0, height_ = 0, interval_ = 0;
  std::uint8_t maxH_ = 1, maxV_ = 1;
  bool huffmanSequential_ = false, huffmanProgressive_ = false, followed_ = false;
  int depth_ = 0;
};

// ---- PDF ----

bool pdfSpace(int b) { return b == ' ' || b == '\n' || b == '\r' || b == '\t' || b == '\f' || b == 0; }

// A decimal number at the cursor after blanks; nullopt when none.
std::optional<std::uint64_t> pdfNumber(Cursor& c) {
  int b = c.get();
  while (pdfSpace(b)) b = c.get();
  if (b < '0' || b > '9') return std::nullopt;
  std::uint64_t value = 0;
  int digits = 0;
  for (; b >= '0' && b <= '9'; b = c.get()) {
    if (++digits > 18) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(b - '0');
  }
  return value;
}

bool pdfWord(Cursor& c, std::string_view word) {
  int b = c.get();
  while (pdfSpace(b)) b = c.get();
  for (char ch : word) {
    if (b != static_cast<unsigned char>(ch)) return false;
    b = c.get();
  }
  return true;
}

// "N G obj" at offset (blanks before it allowed), with N the object expected, or any when -1.
bool pdfObjectAt(ChainBytes& file, std::uint64_t offset, std::int64_t number) {
  Cursor c(file, offset);
  const auto n = pdfNumber(c);
  if (!n || (number >= 0 && *n != static_cast<std::uint64_t>(number))) return false;
  return pdfNumber(c).has_value() && pdfWord(c, "obj");
}

// The last occurrence of text within the last `span` bytes; nullopt when none.
std::optional<std::uint64_t> findLast(ChainBytes& file, std::string_view text, std::uint64_t span) {
  const std::uint64_t from = file.size() > span ? file.size() - span : 0;
  std::vector<std::uint8_t> tail(file.size() - from);
  if (!file.copy(from, tail)) return std::nullopt;
  const std::string_view t(reinterpret_cast<const char*>(tail.data()), tail.size());
  const std::size_t at = t.rfind(text);
  if (at == std::string_view::npos) return std::nullopt;
  return from + at;
}

// One classic cross-reference section at offset: every object in use must begin where it says.
// prev receives the trailer's /Prev, or nullopt.
bool pdfXrefSection(ChainBytes& file, std::uint64_t offset, std::optional<std::uint64_t>& prev) {
  Cursor c(file, offset);
  if (!pdfWord(c, "xref")) return false;
  for (;;) {
    const std::uint64_t before = c.at();
    const auto first = pdfNumber(c);
    if (!first) {
      Cursor t(file, before);
      if (!pdfWord(t, "trailer")) return false;
      // The trailer dictionary is short; its /Prev names the older section.
      std::array<std::uint8_t, 1024> dict{};
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(dict.size(), file.size() - t.at()));
      if (!file.copy(t.at(), std::span(dict).first(n))) return false;
      std::string_view d(reinterpret_cast<const char*>(dict.data()), n);
      d = d.substr(0, d.find("startxref"));
      const std::size_t p = d.find("/Prev");
      prev.reset();
      if (p != std::string_view::npos) {
        Cursor pc(file, t.at() + p + 5);
        prev = pdfNumber(pc);
        if (!prev) return false;
      }
      return true;
    }
    const auto count = pdfNumber(c);
    if (!count || *count > file.size() / 20) return false;
    int b = c.get();
    while (pdfSpace(b)) b = c.get();
    std::uint64_t at = c.at() - 1;
    for (std::uint64_t i = 0; i < *count; ++i, at += 20) {
      std::array<std::uint8_t, 20> line{};
      if (!file.copy(at, line) || (line[17] != 'n' && line[17] != 'f')) return false;
      if (line[17] == 'f') continue;
      std::uint64_t target = 0;
      for (int k = 0; k < 10; ++k) {
        if (line[k] < '0' || line[k] > '9') return false;
        target = target * 10 + (line[k] - '0');
      }
      if (target >= file.size() || !pdfObjectAt(file, target, static_cast<std::int64_t>(*first + i))) return false;
    }
    c.seek(at);
  }
}

// ---- text ----

// Bytes that a text holds besides printable ones: backspace, tab, line ends, form feed, DOS's
// end-of-file mark and escape.
bool textControl(std::uint8_t b) { return b == 8 || (b >= 9 && b <= 13) || b == 0x1A || b == 0x1B; }
bool cp1252Byte(std::uint8_t b) {
  if (b < 0x20) return textControl(b);
  return b != 0x7F && b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D;
}

// UTF-8 read as a stream: sequences may run across the pieces handed in.
class Utf8Stream {
 public:
  bool add(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
      if (!ok_) return false;
      if (need_ == 0) {
        if (b < 0x80) ok_ = b >= 0x20 ? b != 0x7F : textControl(b);
        else if (b >= 0xC2 && b <= 0xDF) set(1, 0x80, 0xBF);
        else if (b >= 0xE0 && b <= 0xEF) set(2, b == 0xE0 ? 0xA0 : 0x80, b == 0xED ? 0x9F : 0xBF);
        else if (b >= 0xF0 && b <= 0xF4) set(3, b == 0xF0 ? 0x90 : 0x80, b == 0xF4 ? 0x8F : 0xBF);
        else ok_ = false;
      } else {
        ok_ = b >= low_ && b <= high_;
        low_ = 0x80;
        high_ = 0xBF;
        if (--need_ == 0 && ok_) sequences_ = true;
      }
    }
    return ok_;
  }
  bool complete() const { return ok_ && need_ == 0; }
  // Whether a sequence of more than one byte was read before any fault: the text is UTF-8.
  bool sawSequences() const { return sequences_; }

 private:
  void set(int need, std::uint8_t low, std::uint8_t high) {
    need_ = need;
    low_ = low;
    high_ = high;
  }
  bool ok_ = true;
  bool sequences_ = false;
  int need_ = 0;
  std::uint8_t low_ = 0x80, high_ = 0xBF;
};

}  // namespace

ContentVerdict checkJpeg(ChainBytes& file, bool* whole) {
  JpegCheck check(file, 0, 0);
  const ContentVerdict verdict = check.run();
  if (whole) *whole = verdict == ContentVerdict::Valid && !check.followed();
  return verdict;
}

ContentVerdict checkPng(ChainBytes& file) {
  static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Cursor c(file);
  std::array<std::uint8_t, 8> head{};
  if (!c.read(head) || !std::equal(head.begin(), head.end(), signature)) return ContentVerdict::Unknown;
  const auto invalid = [&] { return failedOr(file, ContentVerdict::Invalid); };
  for (bool first = true;; first = false) {
    if (!c.read(head)) return invalid();
    const std::uint32_t length = be32(head.data());
    for (int i = 4; i < 8; ++i)
      if (!((head[i] | 0x20) >= 'a' && (head[i] | 0x20) <= 'z')) return invalid();
    const std::string_view type(reinterpret_cast<const char*>(head.data() + 4), 4);
    if (length > 0x7FFFFFFF || (first && (type != "IHDR" || length != 13))) return invalid();
    std::uint32_t crc = crc32(0, std::span(head).subspan(4));
    if (!c.stream(length, [&](std::span<const std::uint8_t> p) { crc = crc32(crc, p); })) return invalid();
    std::array<std::uint8_t, 4> stored{};
    if (!c.read(stored) || be32(stored.data()) != crc) return invalid();
    if (type == "IEND") return length == 0 ? failedOr(file, trailing(file, c.at())) : invalid();
  }
}

ContentVerdict checkZip(ChainBytes& file, bool* whole) {
  if (whole) *whole = false;
  bool allSummed = true;
  std::array<std::uint8_t, 46> h{};
  if (!file.copy(0, std::span(h).first(4)) || le32(h.data()) != 0x04034B50) return ContentVerdict::Unknown;
  const auto invalid = [&] { return failedOr(file, ContentVerdict::Invalid); };
  // The end record closes the file: its comment runs to the size.
  const std::uint64_t span = std::min<std::uint64_t>(file.size(), 22 + 0xFFFF);
  std::vector<std::uint8_t> tail(span);
  if (!file.copy(file.size() - span, tail)) return invalid();
  std::optional<std::uint64_t> end;
  for (std::size_t at = span >= 22 ? span - 21 : 0; at-- > 0;)
    if (le32(&tail[at]) == 0x06054B50 && at + 22 + le16(&tail[at + 20]) == span) {
      end = file.size() - span + at;
      break;
    }
  if (!end) return invalid();
  const std::uint8_t* e = &tail[*end - (file.size() - span)];
  const std::uint32_t entries = le16(e + 10), cdSize = le32(e + 12), cdOffset = le32(e + 16);
  // Archives in parts and those of more than 4 GB or 65,535 members are not followed.
  if (le16(e + 4) != 0 || le16(e + 6) != 0 || entries == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF)
    return ContentVerdict::Unknown;
  // Writers that stream an archive put ZIP64 end records before the end record even when the
  // classic fields hold: then the central directory ends where the locator says they begin.
  std::uint64_t cdEnd = *end;
  std::array<std::uint8_t, 20> locator{};
  if (*end >= 20 && file.copy(*end - 20, locator) && le32(locator.data()) == 0x07064B50) {
    const std::uint64_t record = le32(&locator[8]) | std::uint64_t{le32(&locator[12])} << 32;
    std::array<std::uint8_t, 4> sig{};
    if (record >= *end || !file.copy(record, sig) || le32(sig.data()) != 0x06064B50) return invalid();
    cdEnd = record;
  }
  if (std::uint64_t{cdOffset} + cdSize != cdEnd || le16(e + 8) != entries) return invalid();
  std::uint64_t at = cdOffset;
  for (std::uint32_t i = 0; i < entries; ++i) {
    if (!file.copy(at, h) || le32(h.data()) != 0x02014B50) return invalid();
    const std::uint32_t method = le16(&h[10]), crc = le32(&h[16]), packed = le32(&h[20]), unpacked = le32(&h[24]);
    const std::uint32_t nameLength = le16(&h[28]), extra = le16(&h[30]), comment = le16(&h[32]);
    const std::uint32_t local = le32(&h[42]);
    if (local == 0xFFFFFFFF || packed == 0xFFFFFFFF || unpacked == 0xFFFFFFFF) return ContentVerdict::Unknown;
    std::vector<std::uint8_t> name(nameLength), localName(nameLength);
    std::array<std::uint8_t, 30> lh{};
    if (!file.copy(at + 46, name) || !file.copy(local, lh) || le32(lh.data()) != 0x04034B50 ||
        le16(&lh[26]) != nameLength || !file.copy(local + 30, localName) || name != localName)
      return invalid();
    const std::uint64_t data = std::uint64_t{local} + 30 + nameLength + le16(&lh[28]);
    if (data + packed > cdOffset) return invalid();
    // A member stored as it is carries its own CRC over the bytes the chain gives (over the
    // plain bytes when it is encrypted: those are not here).
    if (method == 0 && packed == unpacked && (h[8] & 1) == 0) {
      Cursor c(file, data);
      std::uint32_t sum = 0;
      if (!c.stream(packed, [&](std::span<const std::uint8_t> p) { sum = crc32(sum, p); }) || sum != crc) return invalid();
    } else {
      allSummed = false;
    }
    at += 46 + nameLength + extra + comment;
  }
  if (at != cdEnd) return invalid();
  const ContentVerdict verdict = failedOr(file, ContentVerdict::Valid);
  if (whole) *whole = verdict == ContentVerdict::Valid && allSummed;
  return verdict;
}

ContentVerdict checkPdf(ChainBytes& file) {
  std::array<std::uint8_t, 5> head{};
  if (!file.copy(0, head) || std::memcmp(head.data(), "%PDF-", 5) != 0) return ContentVerdict::Unknown;
  const auto invalid = [&] { return failedOr(file, ContentVerdict::Invalid); };
  const auto last = findLast(file, "startxref", 1024);
  if (!last) return invalid();
  Cursor c(file, *last + 9);
  const auto offset = pdfNumber(c);
  if (!offset || *offset >= file.size() || !pdfWord(c, "%%EOF")) return invalid();
  {
    Cursor x(file, *offset);
    if (!pdfWord(x, "xref"))  // a cross-reference stream: its object must begin there
      return pdfObjectAt(file, *offset, -1) ? failedOr(file, ContentVerdict::Valid) : invalid();
  }
  std::set<std::uint64_t> seen;
  for (std::optional<std::uint64_t> section = offset; section; ) {
    if (*section >= file.size() || !seen.insert(*section).second || seen.size() > 64) return invalid();
    std::optional<std::uint64_t> prev;
    if (!pdfXrefSection(file, *section, prev)) return invalid();
    section = prev;
  }
  return failedOr(file, ContentVerdict::Valid);
}

ContentVerdict checkText(ChainBytes& file) {
  if (file.size() == 0) return ContentVerdict::Unknown;
  Utf8Stream utf8;
  bool cp1252 = true;
  Cursor c(file);
  // The file's first bytes decide whether it is a text at all.
  const std::uint64_t sampleBytes = std::min<std::uint64_t>(file.size(), 512);
  bool sample = true;
  c.stream(sampleBytes, [&](std::span<const std::uint8_t> p) {
    const bool u = utf8.add(p);
    for (std::uint8_t b : p) cp1252 = cp1252 && cp1252Byte(b);
    sample = sample && (u || cp1252);
  });
  if (file.failed() || !sample) return ContentVerdict::Unknown;
  c.stream(file.size() - sampleBytes, [&](std::span<const std::uint8_t> p) {
    utf8.add(p);
    if (cp1252)
      for (std::uint8_t b : p) cp1252 = cp1252 && cp1252Byte(b);
  });
  // A text in UTF-8 stays in it: its bytes read as CP-1252 would pass a foreign cluster.
  const bool valid = utf8.complete() || (!utf8.sawSequences() && cp1252);
  return failedOr(file, valid ? ContentVerdict::Valid : ContentVerdict::Invalid);
}

ContentResult checkContent(ChainBytes& file) {
  std::array<std::uint8_t, 5> head{};
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(head.size(), file.size()));
  if (n == 0 || !file.copy(0, std::span(head).first(n))) return {};
  bool whole = false;
  if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
    const ContentVerdict verdict = checkJpeg(file, &whole);
    return {verdict, "JPEG", whole};
  }
  if (n >= 4 && head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G') {
    const ContentVerdict verdict = checkPng(file);
    return {verdict, "PNG", verdict == ContentVerdict::Valid};
  }
  if (n >= 4 && le32(head.data()) == 0x04034B50) {
    const ContentVerdict verdict = checkZip(file, &whole);
    return {verdict, "ZIP", whole};
  }
  if (n >= 5 && std::memcmp(head.data(), "%PDF-", 5) == 0) return {checkPdf(file), "PDF"};
  const ContentVerdict text = checkText(file);
  if (text == ContentVerdict::Unknown) return {};
  return {text, "Text"};
}

}  // namespace disk
