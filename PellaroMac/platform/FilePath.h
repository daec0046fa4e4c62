#pragma once

#include <QString>

// Path rules as the rest of the program expects them of file URLs. A "standardized" path is the
// absolute path with "." and ".." resolved and no trailing slash; symbolic links are not resolved.
namespace FilePath {

QString standardized(const QString& path);
// The folder and one component below it.
QString appending(const QString& folder, const QString& component);

// The last component: "a/b/" gives "b", "/" gives "/", "" gives "".
QString lastComponent(const QString& path);
// The path without its last component: "a/b" gives "a", "/a" gives "/", "a" gives "".
QString deletingLastComponent(const QString& path);

// A name's extension: what follows its last ".", when that dot is neither the first character
// (".bashrc" has none) nor the last.
QString extension(const QString& name);
// The name without its extension and its dot.
QString deletingExtension(const QString& name);

// Whether anything, a dangling symbolic link included, is at the path.
bool existsWithoutFollowingLinks(const QString& path);

// The path with the home folder written as "~", on whole components only ("/home/ann2" stays).
QString abbreviatingHome(const QString& path);

// Whether the path lies strictly inside the folder, both standardized: the folder itself does not.
bool liesInside(const QString& path, const QString& folder);
// The standardized path with symbolic links resolved; a part that does not exist yet is taken as
// written below the deepest part that does.
QString resolved(const QString& path);

} // namespace FilePath
