// The compiled-in images of the window. The asset source answers exactly the paths of its
// table ("icons/close.svg" ...) and nothing else; listing a folder gives nothing.
#pragma once

#include <QByteArray>
#include <QIcon>
#include <QStringList>
#include <optional>
#include <string_view>

namespace kestrova::app::assets {

// The SVG text stored for path, or none.
std::optional<QByteArray> load(std::string_view path);
// Always empty: the source has no folders to list.
QStringList list(std::string_view folder);
// An icon drawn from the SVG at path (a null icon when there is none).
QIcon icon(std::string_view path);

}  // namespace kestrova::app::assets
