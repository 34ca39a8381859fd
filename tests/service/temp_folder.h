// A fresh temporary folder for one test, removed afterwards, and a scope that works inside it
// (the current folder is process-wide, so tests that use it restore it when they end).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace test_support {

class temp_folder {
 public:
  temp_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ltq-service-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~temp_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class working_in {
 public:
  explicit working_in(const std::filesystem::path& folder)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~working_in() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }
  working_in(const working_in&) = delete;
  working_in& operator=(const working_in&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace test_support
