#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

// The serial number of the volume behind a drive root such as "C:\"; nullopt
// when it cannot be read.
//
// Drive C is the volume that holds "/". Its number is the file system id that
// statvfs("/") reports, its two 32-bit halves xor-ed together. ext4 and btrfs
// derive that id from the file system's UUID, so it is fixed when the volume
// is formatted and survives reboots, much like the number a format stamps on
// a Windows volume. Other letters name no volume here.
std::optional<quint32> VolumeSerialNumber(const QString& rootPath);

// Where a serial comes from: VolumeSerialNumber, or a stand-in.
using VolumeSerialSource = std::function<std::optional<quint32>(const QString& rootPath)>;
