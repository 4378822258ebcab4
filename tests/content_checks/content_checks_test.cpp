// The format checks on real files made by Debian's tools (make_samples.sh), laid out on clusters
// as a chain gives them: right as they are, wrong when a chain takes a cluster that is not theirs.

#include <gtest/gtest.h>

#include <string>

#include "claims/content_checks.h"
#include "disk/content_choice.h"
#include "tests/support/fat_tools.h"

namespace {

using disk::ContentVerdict;
using Bytes = std::vector<std::uint8_t>;
using Chain = std::vector<std::uint32_t>;

Bytes sample(const std::string& name) {
  Bytes bytes = fattools::contentSample(name);
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

// A row of clusters: files laid down one after another, each from a cluster of its own.
struct Clusters {
  std::uint32_t clusterBytes;
  Bytes data;

  // The chain of the bytes placed.
  Chain place(const Bytes& file) {
    const auto first = static_cast<std::uint32_t>(data.size() / clusterBytes);
    data.insert(data.end(), file.begin(), file.end());
    data.resize((data.size() + clusterBytes - 1) / clusterBytes * clusterBytes);
    Chain chain;
    for (auto c = first; c < data.size() / clusterBytes; ++c) chain.push_back(c);
    return chain;
  }
  disk::ClusterReader reader() const {
    return [this](std::uint32_t c, std::span<std::uint8_t> out) {
      if (std::uint64_t{c + 1} * clusterBytes > data.size() || out.size() != clusterBytes) return false;
      std::copy_n(data.begin() + std::int64_t{c} * clusterBytes, clusterBytes, out.begin());
      return true;
    };
  }
  disk::ContentResult check(const Chain& chain, std::uint64_t size) const {
    disk::ChainBytes bytes(chain, clusterBytes, size, reader());
    return disk::checkContent(bytes);
  }
};

const char* text(ContentVerdict v) {
  return v == ContentVerdict::Valid ? "Valid" : v == ContentVerdict::Invalid ? "Invalid" : "Unknown";
}

struct Sample {
  const char* file;
  const char* check;
  const char* foreign;       // the other file whose clusters a wrong chain takes
  bool everyForeignCluster;  // every cluster after the first, taken from another file, is seen
  bool everySwap;            // two neighbouring clusters in the wrong order are seen
};

// A progressive JPEG's refinement scans are followed by their markers only (a text's cluster
// there passes, a binary one does not); deflated members and PDF content are not decoded: there
// only the clusters that hold the format's own structures tell (WrongClustersWhereTheStructuresLie).
const Sample samples[] = {
    {"photo.jpg", "JPEG", "umlaut-utf8.txt", true, false},
    {"restart.jpg", "JPEG", "umlaut-utf8.txt", true, true},
    {"progressive.jpg", "JPEG", "picture.png", true, false},
    {"picture.png", "PNG", "umlaut-utf8.txt", true, true},
    {"document.odt", "ZIP", "umlaut-utf8.txt", true, true},
    {"archive.zip", "ZIP", "umlaut-utf8.txt", false, false},
    {"streamed.zip", "ZIP", "umlaut-utf8.txt", true, false},
    {"page.pdf", "PDF", "photo.jpg", false, false},
    {"xrefstream.pdf", "PDF", "photo.jpg", false, false},
    {"umlaut-utf8.txt", "Text", "picture.png", true, false},
    {"umlaut-cp1252.txt", "Text", "picture.png", true, false},
};

const std::uint32_t clusterSizes[] = {512, 2048, 4096};

TEST(ContentChecks, RealFilesAreValidAndWrongClustersAreSeen) {
  for (std::uint32_t clusterBytes : clusterSizes)
    for (const Sample& s : samples) {
      SCOPED_TRACE(std::string(s.file) + " in clusters of " + std::to_string(clusterBytes));
      const Bytes file = sample(s.file);
      const Bytes foreign = sample(s.foreign);
      Clusters disk{clusterBytes, {}};
      const Chain chain = disk.place(file);
      const Chain other = disk.place(foreign);
      const disk::ContentResult right = disk.check(chain, file.size());
      EXPECT_EQ(right.check, s.check);
      EXPECT_STREQ(text(right.verdict), "Valid");
      for (std::size_t k = 1; k < chain.size(); ++k) {
        Chain wrong = chain;
        wrong[k] = other[k % other.size()];
        if (s.everyForeignCluster) {
          EXPECT_STREQ(text(disk.check(wrong, file.size()).verdict), "Invalid") << "cluster " << k;
        }
        if (s.everySwap && k + 1 < chain.size()) {
          Chain swapped = chain;
          std::swap(swapped[k], swapped[k + 1]);
          EXPECT_STREQ(text(disk.check(swapped, file.size()).verdict), "Invalid") << "clusters " << k << ", " << k + 1;
        }
      }
    }
}

// Where the weaker formats can tell: the cluster of a ZIP's central directory and of a member
// stored as it is, and a PDF's cross-reference table and the objects it names.
TEST(ContentChecks, WrongClustersWhereTheStructuresLie) {
  struct Case {
    const char* file;
    std::uint64_t offset;  // a byte inside the cluster taken wrongly
    bool fromEnd;
  };
  const Case cases[] = {
      {"archive.zip", 1, true},      // the central directory and its end record
      {"archive.zip", 9000, false},  // inside photo.jpg, stored
      {"page.pdf", 1, true},         // trailer and startxref
      {"page.pdf", 40, true},        // inside the cross-reference table
      {"xrefstream.pdf", 1, true},
  };
  for (std::uint32_t clusterBytes : clusterSizes)
    for (const Case& c : cases) {
      const Bytes file = sample(c.file);
      SCOPED_TRACE(std::string(c.file) + " byte " + std::to_string(c.offset) + (c.fromEnd ? " from the end" : "") +
                   " in clusters of " + std::to_string(clusterBytes));
      Clusters disk{clusterBytes, {}};
      const Chain chain = disk.place(file);
      const Chain other = disk.place(sample("photo.jpg"));
      Chain wrong = chain;
      const std::uint64_t at = c.fromEnd ? file.size() - c.offset : c.offset;
      if (at < clusterBytes) continue;  // the first cluster is every candidate's
      wrong[at / clusterBytes] = other[1];
      EXPECT_STREQ(text(disk.check(wrong, file.size()).verdict), "Invalid");
    }
}

// Built by hand: what real files carry that a check must not take for a fault, and what it cannot
// judge.
TEST(ContentChecks, EdgesOfTheFormats) {
  const Bytes photo = sample("photo.jpg");
  Bytes padded = photo;
  padded.insert(padded.end(), 700, 0x00);  // a camera's padding after the end marker
  Bytes trailer = photo;
  for (char c : std::string("some vendor's trailer")) trailer.push_back(static_cast<std::uint8_t>(c));
  Bytes cutShort(photo.begin(), photo.end() - 600);  // the end marker is not at the size
  Bytes twoImages = photo;  // a camera's second image after the first
  const Bytes progressive = sample("progressive.jpg");
  twoImages.insert(twoImages.end(), progressive.begin(), progressive.end());
  Bytes secondCut = twoImages;
  secondCut.resize(twoImages.size() - 900);
  // "ä" split across the boundary of 512-byte clusters.
  Bytes split(511, 'a');
  split.push_back(0xC3);
  split.push_back(0xA4);
  split.insert(split.end(), 300, 'b');
  Bytes utf8WithCp1252 = sample("umlaut-utf8.txt");
  const Bytes cp1252 = sample("umlaut-cp1252.txt");
  std::copy_n(cp1252.begin() + 2048, 512, utf8WithCp1252.begin() + 2048);
  Bytes textWithZeros = sample("umlaut-utf8.txt");
  std::fill_n(textWithZeros.begin() + 1024, 512, 0);  // a cluster never written
  Bytes unknown(3000, 0);
  unknown[0] = 0x1F, unknown[1] = 0x8B;  // gzip: no check knows it
  struct Case {
    const char* name;
    Bytes file;
    const char* verdict;
    const char* check;
  };
  const Case cases[] = {
      {"JPEG padded with zeros", padded, "Valid", "JPEG"},
      {"JPEG with a trailer", trailer, "Unknown", "JPEG"},
      {"JPEG cut short", cutShort, "Invalid", "JPEG"},
      {"JPEG with a second image", twoImages, "Valid", "JPEG"},
      {"JPEG whose second image is cut short", secondCut, "Invalid", "JPEG"},
      {"UTF-8 across a cluster boundary", split, "Valid", "Text"},
      {"UTF-8 with a CP-1252 cluster", utf8WithCp1252, "Invalid", "Text"},
      {"text with a cluster of zeros", textWithZeros, "Invalid", "Text"},
      {"a format no check knows", unknown, "Unknown", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clusters disk{512, {}};
    const Chain chain = disk.place(c.file);
    const disk::ContentResult result = disk.check(chain, c.file.size());
    EXPECT_STREQ(text(result.verdict), c.verdict);
    EXPECT_EQ(result.check, c.check);
  }
  // A cluster that cannot be read tells nothing.
  Clusters disk{512, {}};
  Chain chain = disk.place(photo);
  chain[3] = 1u << 20;
  EXPECT_STREQ(text(disk.check(chain, photo.size()).verdict), "Unknown");
}

TEST(ContentChoice, TheOneCandidateThatAloneValidatesIsChosen) {
  Clusters disk{2048, {}};
  const Bytes png = sample("picture.png");
  const Chain right = disk.place(png);
  const Chain other = disk.place(sample("photo.jpg"));
  Chain wrong = right;
  wrong[3] = other[3];
  Chain wrongToo = right;
  std::swap(wrongToo[4], wrongToo[5]);
  const disk::ClusterReader read = disk.reader();
  struct Case {
    const char* name;
    std::vector<Chain> candidates;
    std::optional<std::size_t> chosen;
  };
  const Case cases[] = {
      {"right among wrong ones", {wrong, right, wrongToo}, 1},
      {"right first", {right, wrong}, 0},
      {"no right one", {wrong, wrongToo}, std::nullopt},
      {"two that pass", {right, right}, std::nullopt},
      {"one alone decides nothing", {right}, std::nullopt},
      // Another start that holds another format is another file.
      {"another file's start", {other, right}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto choice = disk::chooseByContent(read, 2048, png.size(), c.candidates);
    ASSERT_EQ(choice.has_value(), c.chosen.has_value());
    if (choice) {
      EXPECT_EQ(choice->index, *c.chosen);
      EXPECT_EQ(choice->check, "PNG");
    }
  }
  // A candidate the check cannot tell (a cluster that cannot be read) leaves it open.
  Chain unreadable = wrong;
  unreadable[2] = 1u << 20;
  EXPECT_FALSE(disk::chooseByContent(read, 2048, png.size(), std::vector<Chain>{right, unreadable}));
}

// The claims settled by content, with candidate lists as the claims hand them over: the chain
// that alone passes becomes determined, the others then pass over it.
TEST(ContentChoice, ClaimsAreSettledInRoundsAndTheOthersGoRoundThem) {
  Clusters disk{512, {}};
  disk.data.resize(2 * 512);  // clusters 0 and 1 are never data
  const Bytes png = sample("picture.png"), text = sample("umlaut-utf8.txt");
  const auto pngClusters = static_cast<std::uint32_t>((png.size() + 511) / 512);
  const auto textClusters = static_cast<std::uint32_t>((text.size() + 511) / 512);
  // The picture's first cluster at 2, the text whole after it, the rest of the picture above.
  Chain pngChain{2}, textChain;
  for (std::uint32_t c = 3; c < 3 + textClusters; ++c) textChain.push_back(c);
  for (std::uint32_t c = 3 + textClusters; pngChain.size() < pngClusters; ++c) pngChain.push_back(c);
  disk.data.resize((3 + textClusters + pngClusters) * 512 + 4 * 512);
  for (std::size_t k = 0; k < pngChain.size(); ++k)
    std::copy_n(png.begin() + static_cast<std::ptrdiff_t>(k * 512), std::min<std::size_t>(512, png.size() - k * 512),
                disk.data.begin() + static_cast<std::ptrdiff_t>(pngChain[k] * 512));
  for (std::size_t k = 0; k < textChain.size(); ++k)
    std::copy_n(text.begin() + static_cast<std::ptrdiff_t>(k * 512), std::min<std::size_t>(512, text.size() - k * 512),
                disk.data.begin() + static_cast<std::ptrdiff_t>(textChain[k] * 512));
  disk::DeletedEntries gathered;
  gathered.clusterBytes = 512;
  gathered.freeMap.assign(disk.data.size() / 512, 1);
  gathered.freeMap[0] = gathered.freeMap[1] = 0;
  auto entry = [](std::uint32_t start, std::size_t size) {
    disk::GatheredEntry e;
    e.facts.startCluster = start;
    e.facts.size = static_cast<std::uint32_t>(size);
    return e;
  };
  const std::uint32_t inside = pngChain[5];  // a deleted entry whose start the picture's chain holds
  gathered.entries = {entry(2, png.size()), entry(3, text.size()), entry(inside, 100)};
  // The likeliest chains in turns (wrong for both); the picture's alternatives hold its own.
  Chain turns{2};
  for (std::uint32_t c = 4; turns.size() < pngClusters; c += 2) turns.push_back(c);
  Chain textTurns{3};
  for (std::uint32_t c = 5; textTurns.size() < textClusters; c += 2) textTurns.push_back(c);
  std::vector<disk::Claim> claims(3);
  claims[0] = {disk::ClaimVerdict::Ambiguous, turns, {pngChain}};
  claims[1] = {disk::ClaimVerdict::Ambiguous, textTurns, {}};
  claims[2] = {disk::ClaimVerdict::Ambiguous, {inside}, {}};
  disk::ContentSources sources;
  sources.read = disk.reader();
  const auto decided = disk::decideClaimsByContent(gathered, claims, sources);
  EXPECT_EQ(claims[0].verdict, disk::ClaimVerdict::Determined);
  EXPECT_EQ(claims[0].chain, pngChain);
  EXPECT_EQ(decided[0], "PNG");
  // A text decides nothing (another text's cluster would pass), but its turns ran into the
  // picture: its likeliest chain now goes round it.
  EXPECT_EQ(claims[1].verdict, disk::ClaimVerdict::Ambiguous);
  EXPECT_EQ(claims[1].chain, textChain);
  EXPECT_TRUE(decided[1].empty());
  EXPECT_EQ(claims[2].verdict, disk::ClaimVerdict::Impossible);
  EXPECT_TRUE(decided[2].empty());
}

}  // namespace
