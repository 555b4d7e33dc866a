#pragma once
// The program's addresses and the pieces of the shell actions that need no desktop: which URL a
// target stands for, and what the file manager is asked to show.

#include <QString>
#include <QUrl>

#include <string>
#include <string_view>

namespace pixavo::window_common {

inline constexpr std::string_view kProductWebSite = "https://pixavo.example.org/";
inline constexpr std::string_view kMakerWebSite = "https://www.example.org/";
inline constexpr std::string_view kSupportEmail = "support@pixavo.example.org";

// A target of openUrl: texts with a URL scheme ("https://…", "mailto:…") are URLs, anything
// else is a local path, taken as it is (byte string in the file-name encoding).
QUrl urlForTarget(const std::string& target);

// The file URI the file manager's ShowItems and ShowItemProperties calls get for a path; blanks
// and other special characters are percent-encoded, nothing is quoted.
QString fileManagerItemUri(const std::string& path);

// The URL of the folder holding `path` (for opening it when no file manager can select the file).
QUrl containingFolderUrl(const std::string& path);

}  // namespace pixavo::window_common
