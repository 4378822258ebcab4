#pragma once
// The on-disk layout of a FAT volume that more than one reader needs: the boot-sector
// fields at their offsets and the 32-byte directory entry with its marks and attribute bits.
// The disk layer, the file services, the partition table and the drive table all read these.

#include <cstddef>
#include <cstdint>

namespace platform {

// Boot-sector (BPB) offsets; the widths are those of the fields.
namespace bootsector {
inline constexpr std::size_t bytesPerSector = 11;     // 16-bit
inline constexpr std::size_t sectorsPerCluster = 13;  // 8-bit
inline constexpr std::size_t reservedSectors = 14;    // 16-bit
inline constexpr std::size_t fatCount = 16;           // 8-bit
inline constexpr std::size_t rootEntries = 17;        // 16-bit
inline constexpr std::size_t totalSectors16 = 19;     // 16-bit
inline constexpr std::size_t mediaDescriptor = 21;    // 8-bit
inline constexpr std::size_t sectorsPerFat = 22;      // 16-bit
inline constexpr std::size_t totalSectors32 = 32;     // 32-bit
inline constexpr std::size_t extendedSignature = 38;  // 8-bit: 29h when the next fields are there
inline constexpr std::size_t volumeLabel = 43;        // 11 bytes
inline constexpr std::uint8_t extendedSignatureMark = 0x29;
// FAT32's own fields, behind the common ones.
inline constexpr std::size_t sectorsPerFat32 = 36;    // 32-bit
inline constexpr std::size_t fat32Flags = 40;         // 16-bit: bit 7 one active copy, bits 0-3 its number
inline constexpr std::size_t fat32RootCluster = 44;   // 32-bit
inline constexpr std::size_t fat32FsInfoSector = 48;  // 16-bit
inline constexpr std::uint16_t fat32SingleActiveCopy = 0x0080;
// On FAT32 the extended fields (signature, serial, label) come 28 bytes later.
inline constexpr std::size_t fat32ExtendedSignature = 66;  // 8-bit
inline constexpr std::size_t fat32VolumeLabel = 71;        // 11 bytes
}  // namespace bootsector

// FAT32's FS information sector: the free cluster count and the next-free hint, FFFFFFFFh when
// not known.
namespace fsinfo {
inline constexpr std::size_t leadSignature = 0;     // 41615252h
inline constexpr std::size_t structSignature = 484;  // 61417272h
inline constexpr std::size_t freeCount = 488;
inline constexpr std::size_t nextFree = 492;
inline constexpr std::uint32_t leadSignatureMark = 0x41615252;
inline constexpr std::uint32_t structSignatureMark = 0x61417272;
inline constexpr std::uint32_t unknown = 0xFFFFFFFF;
}  // namespace fsinfo

// The 32-byte directory entry.
namespace direntry {
inline constexpr std::size_t size = 32;
inline constexpr std::size_t name = 0;  // 8 bytes, then 3 of extension
inline constexpr std::size_t attribute = 11;
inline constexpr std::size_t startClusterHigh = 20;  // FAT32: the start cluster's high word
inline constexpr std::size_t time = 22;
inline constexpr std::size_t date = 24;
inline constexpr std::size_t startCluster = 26;
inline constexpr std::size_t fileSize = 28;
// Creation time, where the writer keeps it (VFAT): 10 ms units (0-199), time, date; all 0 when not.
inline constexpr std::size_t createdCentiseconds = 13;
inline constexpr std::size_t createdTime = 14;
inline constexpr std::size_t createdDate = 16;

inline constexpr std::uint8_t endOfDirectory = 0x00;
inline constexpr std::uint8_t deletedMark = 0xE5;
inline constexpr std::uint8_t escapedE5 = 0x05;  // a name that really begins with E5h
inline constexpr std::uint8_t dotMark = 0x2E;

inline constexpr std::uint8_t readOnly = 0x01;
inline constexpr std::uint8_t hidden = 0x02;
inline constexpr std::uint8_t system = 0x04;
inline constexpr std::uint8_t volumeLabel = 0x08;
inline constexpr std::uint8_t directory = 0x10;
inline constexpr std::uint8_t archive = 0x20;
inline constexpr std::uint8_t longNameMask = 0x0F;  // all four low bits: a long-name entry

// DOS directories never hold more entries than this; it also bounds a looping directory chain.
inline constexpr std::uint32_t maxPerDirectory = 65536;
}  // namespace direntry

constexpr bool isPowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace platform
