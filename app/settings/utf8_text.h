#pragma once
// Text read from a settings file's bytes. Unlike QString::fromUtf8, a U+FEFF at the start is
// kept: there it belongs to a value, a key or a grid cell (the file's own byte order mark
// is taken off by the readers before any line or cell is split), and dropping it would
// change the text between one save and the next start.
#include <QString>
#include <QStringDecoder>
#include <string_view>

namespace pellox {

inline QString TextOfBytes(std::string_view bytes) {
  QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
  return decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

}  // namespace pellox
