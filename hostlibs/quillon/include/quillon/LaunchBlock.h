#pragma once

#include "quillon/QuillonExport.h"

#include <QByteArray>
#include <QString>

// What the handler hands the view program in the shared-memory segment named by
// --launch-key: "MLLB", u32 little-endian length, then that many bytes of a UTF-8 JSON object
// {"ClientId","ViewArgument","Options","EngineType","UserToken","CacheDir","ParentWindow"}
// (all strings; ParentWindow in decimal), and where known "DevicePixelRatio" (a number) and
// "ScreenName" (a string): how the dialog's window is scaled and on which screen it is.
struct QUILLON_EXPORT CLaunchBlock
{
    QString strClientId;
    QString strViewArgument;
    QString strOptions;
    QString strEngineType;
    QString strUserToken;
    QString strCacheDir;
    // "SocketDir": the dialog's private copy-data folder; present only when one is in use.
    QString strSocketDir;
    quint64 nParentWindow = 0;
    // 0 and empty: not known, and left out of the block.
    double dDevicePixelRatio = 0;
    QString strScreenName;

    QByteArray Encode() const;
    // False for bytes that are no launch block (bad magic, length past the end, not an object).
    static bool Decode(const QByteArray& bytes, CLaunchBlock& block);
    // Reads the segment of that key (CLaunchSegment::Read) and decodes it.
    static bool ReadFromSharedMemory(const QString& strKey, CLaunchBlock& block);
};
