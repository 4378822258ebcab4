#include "trambin/block_recovery.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "disk/claimed_clusters.h"
#include "disk/disk_access.h"
#include "platform/cp437.h"
#include "storage/drives.h"
#include "storage/file_services.h"
#include "storage/transaction.h"
#include "programhost/os_services.h"
#include "textscreen/text_screen.h"
#include "trambin/dialog_box.h"

namespace trambin {
namespace {

using platform::operator""_cp;
using platform::operator""_msg;

constexpr std::int32_t titleColour = 0x4F;
constexpr std::int32_t counterColour = 0x57;
constexpr std::int32_t numberColour = 0x5E;
constexpr std::int32_t dataColumn = 9;
constexpr std::int32_t maxBlockSize = 1024;
constexpr std::uint8_t controlGlyph = 0xFA;  // "·"

constexpr auto screenKeyLine =
    "v.V:F1 n.V:F2 v.L:F3 n.L:F4 s.Blk:F5 v.Blk:CU n.Blk:CD 1.Blk:PU l.Blk:PD E:RET"_msg;
// The x runs are the fields the numbers are written into, in every language at these columns.
constexpr auto counterLine =
    "Anz: xxxx  Blkgr: xxxx  Blknr: xxxx  Clus: xxxxxx  Bytes xxxxxxxx bis xxxxxxxx"_msg;

// Scan codes of the extended keys the screen answers.
namespace scan {
constexpr std::int32_t F1 = 0x3B, F4 = 0x3E, F5 = 0x3F, F8 = 0x42, F9 = 0x43, F10 = 0x44;
constexpr std::int32_t Up = 0x48, PgUp = 0x49, Down = 0x50, PgDn = 0x51;
}  // namespace scan

// A counter field: zero-filled as far as its digits go; a number too wide for them (a FAT32
// cluster, a byte of a file past 99 MB) in the compact form, as the listing writes sizes.
void number(textscreen::TextScreen& screen, std::uint32_t value, std::int32_t width,
            std::int32_t column) {
  std::uint64_t limit = 1;
  for (std::int32_t i = 0; i < width; ++i) limit *= 10;
  if (value < limit) {
    screen.writeNumberAt(static_cast<std::int32_t>(value), width, 22, column, numberColour);
    return;
  }
  platform::FixedText<8> field;
  textscreen::formatCompactNumber(value, field.span(), width);
  screen.writeTextAt(field.span(), width, 22, column, numberColour);
}

void writeKeyLine(textscreen::TextScreen& screen) {
  writeText(screen, screenKeyLine, 24, 2, keyLineColour);
}

// "Datei: C:\TEXTE\?RIEF.DOC", centred up to the NUL after its last non-blank character; after
// it, as far as it fits, the content check that chose the chain shown.
void writeTitle(textscreen::TextScreen& screen, const PathText& path, const NameText& name, std::string_view check) {
  platform::FixedText<78> title;
  std::size_t at = 0;
  for (char c : screen.messages().line("Datei: "_msg))
    if (at < 7) title[at++] = static_cast<std::uint8_t>(c);
  std::int32_t pathLength = 0;
  textscreen::trimmedLength(path, pathLength);
  for (std::int32_t i = 0; i < pathLength; ++i) title[at++] = path[static_cast<std::size_t>(i)];
  title[at++] = '\\';
  for (auto c : name.bytes) title[at++] = c;
  std::int32_t length = 0;
  textscreen::trimmedLength(title, length);
  if (!check.empty()) {
    at = static_cast<std::size_t>(length) + 1;
    for (char c : screen.messages().line("(nach Inhalt: %1)"_msg, {check}))
      if (at < title.size()) title[at++] = static_cast<std::uint8_t>(c);
    textscreen::trimmedLength(title, length);
  }
  if (length < 78) title[static_cast<std::size_t>(length)] = 0;
  writeCentred(screen, title, 2, titleColour);
}

class RecoveryScreen {
 public:
  RecoveryScreen(Trambin& program, PathText& path, std::int32_t startCluster,
                 const BlockLayout& layout)
      : program_(program), screen_(program.screen), path_(path), startCluster_(startCluster),
        layout_(layout) {}

  // Runs the key loop; returns the action to hand back (0: leave with it unchanged).
  std::int32_t run() {
    currentBlock_ = 1;
    read();
    for (;;) {
      std::int32_t code = 0;
      std::int32_t kind = textscreen::kind::Capital;  // wait for a key
      screen_.readKey(code, kind);
      if (kind == textscreen::kind::CursorKey) {
        if (code == scan::Down) moveTo(currentBlock_ + 1);
        else if (code == scan::Up) moveTo(currentBlock_ - 1);
        else if (code == scan::PgDn) moveTo(layout_.blockCount);
        else if (code == scan::PgUp) moveTo(1);
        else return 0;
        continue;
      }
      if (kind == textscreen::kind::FunctionKey) {
        if (code == scan::F5) {
          save();
          continue;
        }
        if (code >= scan::F1 && code <= scan::F4) return action::PreviousDirectory << (code - scan::F1);
        if (code == scan::F8) return action::DriveInformation;
        if (code == scan::F9) return action::SaveFat;
        if (code == scan::F10) return action::RestoreFat;
      }
      return 0;
    }
  }

  void closeTarget() {
    if (targetOpen_ == 1) program_.os.files().close(targetHandle_);
    targetOpen_ = 0;
  }

 private:
  void moveTo(std::int32_t block) {
    if (block < 1 || block > layout_.blockCount || block == currentBlock_) return;
    currentBlock_ = block;
    read();
  }

  void read() {
    // On a failed read the block shown before stays current: its bytes are still in the buffer
    // and on the counter line, so an F5 then saves what the counter line names.
    const std::int32_t previousBlock = shownBlock_;
    std::int32_t cluster = startCluster_;
    std::int32_t block = currentBlock_;
    const std::int32_t length = layout_.blockSize;
    program_.disk.readEntryBlock(cluster, std::span(buffer_).first(static_cast<std::size_t>(length)),
                         block, length);
    clearBox(screen_, 18, 78, 4, 2, backgroundColour);
    if (block == -1) {
      messageBox(screen_, "Das Einlesen eines Blocks aus dem"_msg, "Eintrag ist mißlungen!"_msg,
                 true);
      errorToneAndPause(screen_, program_.os);
      currentBlock_ = previousBlock > 0 ? previousBlock : currentBlock_;
      return;
    }
    shownBlock_ = currentBlock_;
    // In 64 bits: a file of a FAT32 drive may reach 4 GB.
    const std::uint64_t before = std::uint64_t(currentBlock_ - 1) * static_cast<std::uint64_t>(layout_.blockSize);
    const bool last = currentBlock_ == layout_.blockCount;
    const std::uint64_t lastByte =
        before + static_cast<std::uint64_t>(last ? layout_.lastBlockBytes : layout_.blockSize);
    number(screen_, static_cast<std::uint32_t>(currentBlock_), 4, 33);
    number(screen_, static_cast<std::uint32_t>(cluster), 6, 45);
    number(screen_, static_cast<std::uint32_t>(before + 1), 8, 59);
    number(screen_, static_cast<std::uint32_t>(lastByte), 8, 72);
    if (last) {
      std::fill(buffer_.begin() + layout_.lastBlockBytes, buffer_.begin() + layout_.blockSize, ' ');
    }
    for (std::int32_t line = 0; line < layout_.linesPerBlock; ++line) {
      std::array<std::uint8_t, 64> cells;
      const std::int32_t begin = line * 64;
      const std::int32_t count = std::min<std::int32_t>(64, layout_.blockSize - begin);
      for (std::int32_t k = 0; k < count; ++k) {
        const std::uint8_t byte = buffer_[static_cast<std::size_t>(begin + k)];
        cells[static_cast<std::size_t>(k)] = byte < 0x20 ? controlGlyph : byte;
      }
      writeText(screen_, std::span(cells).first(static_cast<std::size_t>(count)),
                line + 1 + layout_.firstLineOffset, dataColumn, messageColour);
    }
  }

  void save() {
    if (shownBlock_ == 0) return;  // nothing has been read: there is no block to save
    if (currentBlock_ == lastSavedBlock_) {
      clearBox(screen_, 1, 78, 24, 2, backgroundColour);
      writeCentred(screen_, "Dieser Datenblock ist schon in die Datei geschrieben worden!"_msg, 24,
                   keyLineColour);
      errorToneAndPause(screen_, program_.os);
    } else {
      const BlockTransfer done =
          writeBlockToFile(program_, std::span(buffer_).first(static_cast<std::size_t>(layout_.blockSize)),
                           layout_.blockCount - currentBlock_, layout_.blockSize, layout_.lastBlockBytes,
                           targetOpen_, targetHandle_, path_);
      // A block whose write failed is not in the file: the next F5 on it must write it.
      if (done != BlockTransfer::Failed) lastSavedBlock_ = currentBlock_;
    }
    writeKeyLine(screen_);
    moveTo(currentBlock_ + 1);
  }

  Trambin& program_;
  textscreen::TextScreen& screen_;
  PathText& path_;
  std::int32_t startCluster_;
  BlockLayout layout_;
  std::array<std::uint8_t, maxBlockSize> buffer_{};
  std::int32_t currentBlock_ = 1;
  std::int32_t shownBlock_ = 0;  // the block in buffer_; 0 before the first successful read
  std::int32_t lastSavedBlock_ = 0;
  std::int32_t targetOpen_ = 0;
  std::int32_t targetHandle_ = 0;
};

// A drive typed after the one offered replaces it: "R:\E:\X.TXT" names E:\X.TXT.
void takeTypedDrive(platform::FixedText<40>& name) {
  for (std::size_t i = name.size() - 1; i >= 3; --i) {
    if (name[i] != ':' || name[i - 1] < 'A' || name[i - 1] > 'Z') continue;
    platform::FixedText<40> typed;
    std::copy(name.bytes.begin() + static_cast<std::ptrdiff_t>(i - 1), name.bytes.end(), typed.bytes.begin());
    name = typed;
    return;
  }
}

std::string targetPath(const platform::FixedText<40>& name) {
  std::int32_t length = 0;
  textscreen::trimmedLength(name, length);
  return std::string(reinterpret_cast<const char*>(name.data()), static_cast<std::size_t>(length));
}

}  // namespace

BlockLayout blockLayout(std::int32_t bytesPerSector, std::int32_t sectorsPerCluster,
                        std::uint32_t size, std::int32_t directoryFlag, std::uint32_t clusters) {
  BlockLayout l;
  l.clusterBytes = bytesPerSector * sectorsPerCluster;
  l.blockSize = std::min(l.clusterBytes, maxBlockSize);
  if (l.blockSize <= 0) return l;
  // Blocks of less than 64 bytes (sectors of 32) still get their one line.
  l.linesPerBlock = (l.blockSize + 63) / 64;
  l.firstLineOffset = (25 - l.linesPerBlock) / 2 - (l.linesPerBlock % 2);
  const std::uint64_t bytes = directoryFlag != 0 ? std::uint64_t(l.clusterBytes) : size;
  const auto blockSize = static_cast<std::uint64_t>(l.blockSize);
  const std::uint64_t sizeBlocks = (bytes + blockSize - 1) / blockSize;
  // Only blocks that lie in clusters of the entry exist: a size beyond them shows what there is.
  const std::uint64_t existing = std::uint64_t{clusters} * static_cast<std::uint64_t>(l.clusterBytes / l.blockSize);
  l.blockCount = static_cast<std::int32_t>(std::min(sizeBlocks, existing));
  l.lastBlockBytes = sizeBlocks <= existing && bytes % blockSize != 0
                         ? static_cast<std::int32_t>(bytes % blockSize)
                         : l.blockSize;
  return l;
}

// The drive the name prompt offers: the first host folder mapped as a drive, since a FAT target
// gives recovered blocks the free clusters where deleted data lies; else the first other drive
// with a volume that is not the one read; else the drive read itself, which the prompt then
// refuses with its reason.
std::uint8_t defaultTargetDrive(const platform::Drives& drives, std::uint8_t source) {
  const auto other = [&](char letter) {
    return letter != source && !drives.sharesVolume(static_cast<char>(source), letter);
  };
  for (char letter = 'A'; letter <= 'Z'; ++letter)
    if (other(letter) && drives.kind(letter) == platform::DriveKind::HostFolder)
      return static_cast<std::uint8_t>(letter);
  for (char letter = 'A'; letter <= 'Z'; ++letter)
    if (other(letter) && drives.kind(letter) == platform::DriveKind::FatVolume)
      return static_cast<std::uint8_t>(letter);
  return source;
}

namespace {

// A block written onto a FAT drive takes clusters that none of that drive's deleted entries
// claims, read afresh for each block (the source drive stays open in the program's disk layer).
void spareDeletedData(Trambin& program, char drive) {
  if (drive == 0 || program.os.drives().kind(drive) != platform::DriveKind::FatVolume) return;
  disk::DiskAccess target(program.os.drives());
  if (std::optional<disk::ClaimedClusters> claimed = disk::readClaimedClusters(target, static_cast<std::uint8_t>(drive)))
    program.os.files().spareClusters(drive, std::move(claimed->map));
}

}  // namespace

BlockTransfer writeBlockToFile(Trambin& program, std::span<const std::uint8_t> blockBuffer,
                               std::int32_t blocksAfter, std::int32_t blockSize,
                               std::int32_t lastBlockBytes, std::int32_t& targetOpen,
                               std::int32_t& targetHandle, PathText& path) {
  auto& screen = program.screen;
  auto& files = program.os.files();
  if (targetOpen == 0) {
    clearBox(screen, 1, 78, 24, 2, backgroundColour);
    writeText(screen, "Dateiname in einem anderen Laufwerk:"_msg, 24, 2, messageColour);
    textscreen::soundSuccess(program.os);

    platform::FixedText<40> targetName;
    targetName[0] = defaultTargetDrive(program.os.drives(), path[0]);
    targetName[1] = ':';
    targetName[2] = '\\';
    for (;;) {
      std::int32_t keys = textscreen::endkey::Escape;
      std::int32_t cursor = 4;
      std::int32_t mode = 1;
      screen.editFieldAt(targetName, 40, 24, 40, cursor, messageColour, keys, mode);
      textscreen::toUpperCase(platform::FixedText<40>(targetName), targetName);
      takeTypedDrive(targetName);
      // Escape cancels; so does an editor ended by Ctrl-C whose exit returned (keys 0).
      if (keys == textscreen::endkey::Escape || keys == 0) return BlockTransfer::Cancelled;

      if ((targetName[0] == 'A' || targetName[0] == 'B') && targetName[1] == ':') {
        std::int32_t freeBytes = 0;
        std::int32_t status = 1;
        program.os.getFreeSpace(targetName[0], freeBytes, status);
        if (status != 0) {
          writeText(screen, "Schließen Sie den Diskettenschacht! "_msg, 24, 2, messageColour);
          textscreen::soundError(program.os);
          continue;
        }
      }
      const std::uint8_t targetDrive =
          targetName[1] == ':' ? targetName[0] : static_cast<std::uint8_t>(files.currentDrive());
      // The volume being read never takes a block: its free clusters hold the deleted data.
      if (program.os.drives().sharesVolume(static_cast<char>(path[0]), static_cast<char>(targetDrive))) {
        writeText(screen, "Nicht auf den gelesenen Datenträger!"_msg, 24, 2, messageColour);
        textscreen::soundError(program.os);
        continue;
      }
      bool created = false;
      {
        platform::Transaction transaction(program.os.drives());
        const auto result = files.create(targetPath(targetName), platform::CreateMode::NewOnly);
        if (result.ok() && transaction.commit()) {
          targetHandle = result.value;
          created = true;
        }
      }
      if (created) break;
      writeText(screen, "Wählen Sie einen anderen Dateinamen:"_msg, 24, 2, messageColour);
      textscreen::soundError(program.os);
    }
    targetOpen = 1;
  }

  const std::int32_t n = blocksAfter == 0 ? lastBlockBytes : blockSize;
  const auto bytes = blockBuffer.first(static_cast<std::size_t>(std::clamp<std::int32_t>(
      n, 0, static_cast<std::int32_t>(blockBuffer.size()))));
  // Each block is one transaction: a block that does not fit whole leaves the file as it was.
  const auto before = files.seek(targetHandle, 0, platform::SeekOrigin::Current);
  bool complete = false;
  bool invalidHandle = false;
  const char targetDrive = files.driveOf(targetHandle);
  spareDeletedData(program, targetDrive);
  {
    platform::Transaction transaction(program.os.drives());
    const auto written = files.write(targetHandle, bytes);
    invalidHandle = written.error == platform::DosError::InvalidHandle;
    complete = written.ok() && written.value == bytes.size() && transaction.commit();
  }
  files.stopSparing(targetDrive);
  // A block taken back takes the file position back with it.
  if (!complete && before.ok() && program.os.drives().journal())
    files.seek(targetHandle, static_cast<std::int32_t>(before.value), platform::SeekOrigin::Start);
  clearBox(screen, 1, 78, 24, 2, backgroundColour);
  if (!complete) {
    // A target that is no longer where it was named (its folder removed or replaced) ends the
    // transfer into it: the next F5 asks for a name again.
    if (invalidHandle) {
      files.close(targetHandle);
      targetOpen = 0;
    }
    writeCentred(screen, "Die Datenübertragung in die Datei ist mißlungen!"_msg, 24, messageColour);
    errorToneAndPause(screen, program.os);
    return BlockTransfer::Failed;
  }
  writeCentred(screen, "Die Datenübertragung eines Blocks ist erfolgt!"_msg, 24, messageColour);
  textscreen::soundTransferDone(program.os);
  screen.pause(1);
  return BlockTransfer::Written;
}

void blockRecoveryScreen(Trambin& program, PathText& path, NameText& name,
                         std::int32_t& startCluster, std::uint32_t& size,
                         std::int32_t& directoryFlag, std::int32_t& pendingAction,
                         std::int32_t& listLiveEntries) {
  auto& screen = program.screen;
  clearBox(screen, 1, 78, 2, 2, backgroundColour);
  clearBox(screen, 19, 78, 4, 2, backgroundColour);
  coverColumnHeader(screen);
  writeKeyLine(screen);

  const disk::DriveParameters drive = disk::driveParameters(program.disk);
  const auto clusterBytes = static_cast<std::uint32_t>(drive.bytesPerSector * drive.sectorsPerCluster);
  const std::uint32_t wanted = directoryFlag != 0 || clusterBytes == 0 ? 1 : size / clusterBytes + 1;
  const BlockLayout layout =
      blockLayout(drive.bytesPerSector, drive.sectorsPerCluster, size, directoryFlag,
                  program.disk.countEntryClusters(startCluster, wanted));

  writeText(screen, counterLine, 22, 2, counterColour);
  number(screen, static_cast<std::uint32_t>(layout.blockCount), 4, 7);
  number(screen, static_cast<std::uint32_t>(layout.blockSize), 4, 20);
  writeTitle(screen, path, name, program.disk.contentCheckOf(startCluster));

  std::int32_t command = 0;
  if (layout.blockSize > 0) {
    RecoveryScreen recovery(program, path, startCluster, layout);
    command = recovery.run();
    recovery.closeTarget();
  }
  if (command != 0) pendingAction = command;

  writeMainKeyLine(screen);
  writeKeyLineMarker(screen, listLiveEntries);
}

}  // namespace trambin
