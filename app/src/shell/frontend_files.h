// The table of front-end files the program serves: built once from the front end's build output
// folder, keyed by the path a page requests ("/index.html", "/assets/index-BU777tcY.js").
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace nerovix::shell {

class FrontendFiles {
 public:
  FrontendFiles() = default;

  // Indexes every regular file below `root` (symbolic links that lead outside it are skipped).
  static kelvora::Result<FrontendFiles> from_folder(const std::filesystem::path& root);

  // Finds the front-end folder: `<program dir>/web` when installed, else the build tree's
  // output folder. Fails with a text naming every place looked at.
  static kelvora::Result<std::filesystem::path> locate(const std::filesystem::path& program_dir,
                                                       const std::filesystem::path& build_tree_dist);

  struct Hit {
    std::string key;              // the table key that answers ("/index.html")
    std::filesystem::path file;   // the file on disk
    std::string content_type;
  };

  // Answers a page request for an already percent-decoded path: one trailing "/" removed, then
  // the path, the path + ".html", the path + "/index.html", else "/index.html". A path with a ".."
  // segment, a backslash or a NUL byte is refused (an error), never looked up.
  kelvora::Result<Hit> resolve(std::string_view decoded_path) const;

  bool contains(std::string_view key) const { return files_.count(std::string(key)) > 0; }
  std::size_t size() const { return files_.size(); }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::map<std::string, std::filesystem::path> files_;
};

// Content type by file extension ("text/html; charset=utf-8" for ".html").
std::string content_type_for(std::string_view file_name);

}  // namespace nerovix::shell
