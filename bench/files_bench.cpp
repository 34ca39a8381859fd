// Speed of the file-time and photo-date methods on 1,000 copies of real camera photos, side by
// side in one run with exiftool (reading times and capture dates), with `touch -d` (writing file
// times), and for writing capture dates with the exiv2 and exiftool programs and a plain copy of
// the same files. Not a test: it prints the numbers and their ratios.
//
//   files_bench [photo folder] [count]      (default /work/shared/photos, 1000)
//
// Uses exiv2, exiftool (Debian: libimage-exiftool-perl) and touch from the PATH; a program that
// is missing is left out of the comparison.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/page_calls.h"
#include "main/exif_layout.h"
#include "main/photo_dates.h"
#include "main/time_nodes.h"
#include "tests/support/run_quietly.h"


namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// Runs a program with an argument vector (no shell), its output discarded; answers its status.
int run_program(const std::vector<std::string>& argv) { return test_support::run_quietly(argv); }

double seconds_of(const std::function<void()>& work) {
  const auto start = clock_type::now();
  work();
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

void report(const char* what, double ours, const char* other_name, double other, int count) {
  std::printf("%-34s ours %8.3f ms/file   %-22s %8.3f ms/file   ratio %6.1fx\n", what, ours * 1000 / count,
              other_name, other * 1000 / count, other / ours);
}

bool program_exists(const char* name) {
  return run_program({"sh", "-c", std::string("command -v ") + name}) == 0;
}

std::vector<std::string> copies_of(const std::vector<fs::path>& sources, int count, const fs::path& folder) {
  fs::create_directories(folder);
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) {
    const fs::path& source = sources[static_cast<std::size_t>(i) % sources.size()];
    const fs::path copy = folder / ("photo_" + std::to_string(i) + source.extension().string());
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    files.push_back(copy.string());
  }
  return files;
}

bool date_fits_in_place(const fs::path& photo) {
  std::ifstream in(photo, std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  const exif_layout::memory_input input({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  return exif_layout::find_date_time_original(input).has_value();
}

std::string date_text(int i) {
  char text[32];
  std::snprintf(text, sizeof text, "2020:%02d:%02d %02d:%02d:%02d", i % 12 + 1, i % 28 + 1, i % 24, i % 60, (i * 7) % 60);
  return text;
}

// Stands in for the page's make_exif_timestring, which the real window reaches through its bridge.
class bench_page : public engine::page_caller {
 public:
  engine::value call_page_function(const std::string&, std::vector<engine::value> args) override {
    const auto field = [&](const char* key) { return engine::read_int(args.at(0), key); };
    char text[64];
    std::snprintf(text, sizeof text, "%04lld:%02lld:%02lld %02lld:%02lld:%02lld", (long long)field("year"),
                  (long long)field("month"), (long long)field("day"), (long long)field("hour"),
                  (long long)field("min"), (long long)field("sec"));
    return engine::value(text);
  }
  engine::value call_function(const engine::function_ref&, std::vector<engine::value>) override { return {}; }
  void release_function(const engine::function_ref&) override {}
};

engine::value node_of(int i) {
  return engine::value(engine::map_entries{{"year", 2020}, {"month", i % 12 + 1}, {"day", i % 28 + 1},
                                           {"hour", i % 24}, {"min", i % 60}, {"sec", (i * 7) % 60}});
}

// The replacement of a photo by its flushed new version, the part of a rewrite that reaches the
// disk, with and without flushing the folder after the rename; each file is replaced by a copy of
// its own bytes. The folder flush does not make the photo whole (the file was flushed before the
// rename, and the rename is atomic): it makes the rename itself outlast a power cut.
// Seconds to replace each file by a flushed new file holding its own bytes, as a rewrite does,
// with or without flushing the folder after the rename.
double flushed_replacement_seconds(const std::vector<std::string>& files, const fs::path& folder, bool flush_folder) {
  std::vector<std::string> contents;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return seconds_of([&] {
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string temporary = files[i] + ".bench-new";
      const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) continue;
      (void)!::write(fd, contents[i].data(), contents[i].size());
      ::fsync(fd);
      ::close(fd);
      ::rename(temporary.c_str(), files[i].c_str());
      if (flush_folder) {
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::fsync(dir);
        ::close(dir);
      }
    }
  });
}

void compare_folder_flush(const std::vector<std::string>& files, const fs::path& folder) {
  const double without = flushed_replacement_seconds(files, folder, false);
  const double with = flushed_replacement_seconds(files, folder, true);
  const double without_again = flushed_replacement_seconds(files, folder, false);
  const double with_again = flushed_replacement_seconds(files, folder, true);
  const int count = static_cast<int>(files.size());
  std::printf("\nreplace by a flushed new file (%d files, two rounds each, alternating)\n", count);
  std::printf("  without folder flush %8.3f ms/file, %8.3f ms/file\n", without * 1000 / count, without_again * 1000 / count);
  std::printf("  with folder flush    %8.3f ms/file, %8.3f ms/file\n", with * 1000 / count, with_again * 1000 / count);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path samples = argc > 1 ? argv[1] : "/work/shared/photos";
  const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
  std::vector<fs::path> photos;
  for (const auto& item : fs::recursive_directory_iterator(samples)) {
    std::string ext = item.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (item.is_regular_file() && (ext == ".jpg" || ext == ".jpeg" || ext == ".tiff")) photos.push_back(item.path());
  }
  if (photos.empty()) {
    std::fprintf(stderr, "no JPEG or TIFF photos under %s\n", samples.c_str());
    return 1;
  }
  std::sort(photos.begin(), photos.end());

  std::string pattern = (fs::temp_directory_path() / "ltq-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path folder = pattern;
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) {
    const fs::path& source = photos[static_cast<std::size_t>(i) % photos.size()];
    const fs::path copy = folder / ("photo_" + std::to_string(i) + source.extension().string());
    fs::copy_file(source, copy);
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    files.push_back(copy.string());
  }
  std::printf("%d copies of %zu sample photos in %s\n", count, photos.size(), folder.c_str());

  // Read once so that both sides find the files in the page cache.
  int with_date = 0;
  for (const auto& f : files) {
    const engine::value answer = main_window::get_file_time(f);
    if (answer.is_array() && answer.get_array().size() == 4 && answer.get_array()[3].is_map()) ++with_date;
  }
  std::printf("%d of them carry a 19-character capture date\n", with_date);

  const double read_ours = seconds_of([&] {
    for (const auto& f : files) (void)main_window::get_file_time(f);
  });
  const double read_exiftool = seconds_of([&] {
    run_program({"exiftool", "-q", "-fast", "-s", "-FileCreateDate", "-FileAccessDate", "-FileModifyDate",
                 "-DateTimeOriginal", folder.string()});
  });

  // The capture date alone, beside one exiv2 process reading it from every file.
  const double read_dates_ours = seconds_of([&] {
    for (const auto& f : files) (void)main_window::get_exif_time(f);
  });
  double read_dates_exiv2 = 0;
  if (program_exists("exiv2")) {
    std::vector<std::string> argv{"exiv2", "-q", "-K", "Exif.Photo.DateTimeOriginal", "-Pv"};
    argv.insert(argv.end(), files.begin(), files.end());
    read_dates_exiv2 = seconds_of([&] { run_program(argv); });
  }

  bench_page page;
  const auto write_ours = [&](const std::vector<std::string>& set, int& written) {
    return seconds_of([&] {
      for (std::size_t i = 0; i < set.size(); ++i) {
        const engine::value entry(engine::map_entries{{"file_path", set[i]}, {"exif_time_node", node_of(static_cast<int>(i))}});
        if (main_window::set_exif_time(entry, page) == engine::value(0)) ++written;
      }
    });
  };
  const bool have_exiv2 = program_exists("exiv2"), have_exiftool = program_exists("exiftool");
  // Each program writes a different date into each file, as the apply does: exiv2 in one process
  // a file, exiftool in one process for all through an argument file with one command per file.
  // exiv2 in one process for all files (one date for all) shows its cost without the start-ups.
  const auto write_exiv2_each = [&](const std::vector<std::string>& set) {
    return seconds_of([&] {
      for (std::size_t i = 0; i < set.size(); ++i)
        run_program({"exiv2", "-M", "set Exif.Photo.DateTimeOriginal " + date_text(static_cast<int>(i) + 7), "mo", set[i]});
    });
  };
  const auto write_exiv2_all = [&](const std::vector<std::string>& set) {
    std::vector<std::string> argv{"exiv2", "-M", "set Exif.Photo.DateTimeOriginal 2020:01:02 03:04:05", "mo"};
    argv.insert(argv.end(), set.begin(), set.end());
    return seconds_of([&] { run_program(argv); });
  };
  const auto write_exiftool = [&](const std::vector<std::string>& set) {
    const fs::path arguments = folder / "exiftool-args.txt";
    {
      std::ofstream out(arguments);
      for (std::size_t i = 0; i < set.size(); ++i)
        out << "-overwrite_original\n-DateTimeOriginal=" << date_text(static_cast<int>(i) + 3) << "\n" << set[i] << "\n-execute\n";
    }
    return seconds_of([&] { run_program({"exiftool", "-q", "-@", arguments.string()}); });
  };
  const auto plain_copy = [&](const std::vector<std::string>& set) {
    const fs::path to = folder / "plain-copies";
    fs::create_directories(to);
    return seconds_of([&] {
      for (const auto& f : set) fs::copy_file(f, to / fs::path(f).filename(), fs::copy_options::overwrite_existing);
    });
  };

  // Two sets of photos: those whose date entry takes a new date in place, and the rest, which get
  // the date added (a copied directory after the structure, the photo replaced by a new file).
  // Every contender gets fresh copies of a set, so each one writes the same photos.
  std::vector<fs::path> in_place_sources, rewrite_sources;
  for (const auto& p : photos) (date_fits_in_place(p) ? in_place_sources : rewrite_sources).push_back(p);
  struct photo_set {
    const char* name;
    const std::vector<fs::path>& sources;
  };
  for (const photo_set set : {photo_set{"in place", in_place_sources}, photo_set{"added", rewrite_sources}}) {
    if (set.sources.empty()) continue;
    const fs::path at = folder / (std::string("set-") + (set.name[0] == 'i' ? "in-place" : "added"));
    const auto fresh = [&] { return copies_of(set.sources, count, at); };
    int written = 0;
    const double ours = write_ours(fresh(), written);
    std::printf("\nwrite capture date, %s: %d copies of %zu photos, %d written (each flushed to disk)\n", set.name,
                count, set.sources.size(), written);
    const auto compare = [&](const char* other_name, double other) {
      std::printf("  %-34s %8.3f ms/file   ours %8.3f ms/file   ours/other %6.3fx\n", other_name, other * 1000 / count,
                  ours * 1000 / count, ours / other);
    };
    if (have_exiv2) compare("exiv2 -M... mo (1 process a file)", write_exiv2_each(fresh()));
    if (have_exiv2) {
      const double exiv2_all = write_exiv2_all(fresh());
      compare("exiv2 -M... mo (1 process, all)", exiv2_all);
      // exiv2 does not flush; ours must, before it reports: its flush floor on the same photos
      // (the new file and the folder for an addition, the file's data in place) taken out.
      const auto copies = fresh();
      const double floor = set.name[0] == 'a' ? flushed_replacement_seconds(copies, at, true) : [&] {
        return seconds_of([&] {
          for (const auto& f : copies) {
            const int fd = ::open(f.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) continue;
            (void)!::pwrite(fd, "\xFF", 1, 0);  // the byte that is there
            ::fdatasync(fd);
            ::close(fd);
          }
        });
      }();
      std::printf("  %-34s %8.3f ms/file   ours less it %5.3f ms/file   vs exiv2 %6.3fx\n", "flush floor of the same photos",
                  floor * 1000 / count, (ours - floor) * 1000 / count, (ours - floor) / exiv2_all);
    }
    if (have_exiftool) compare("exiftool (-@, 1 process)", write_exiftool(fresh()));
    compare("plain copy of the files", plain_copy(fresh()));
  }
  if (!have_exiv2) std::printf("exiv2 not found: left out\n");
  if (!have_exiftool) std::printf("exiftool not found: left out\n");

  std::vector<engine::value> entries;
  for (int i = 0; i < count; ++i) {
    const engine::value read = main_window::get_file_time(files[i]);
    entries.push_back(engine::value(engine::map_entries{{"file_path", files[i]},
                                                        {"create_time_node", read.get_array().at(0)},
                                                        {"access_time_node", node_of(i)},
                                                        {"write_time_node", node_of(i + 1)}}));
  }
  int changed = 0;
  const double change_ours = seconds_of([&] {
    for (const auto& entry : entries)
      if (main_window::change_file_time(entry) == engine::value(0)) ++changed;
  });
  const double change_touch = seconds_of([&] {
    for (int i = 0; i < count; ++i) {
      std::string when = date_text(i + 1);
      when[4] = '-';
      when[7] = '-';
      run_program({"touch", "-d", when, files[i]});
    }
  });
  const double change_touch_batch = seconds_of([&] {
    std::vector<std::string> argv{"touch", "-d", "2020-01-02 03:04:05"};
    argv.insert(argv.end(), files.begin(), files.end());
    run_program(argv);
  });

  compare_folder_flush(files, folder);

  std::printf("\nfile times written: %d of %d\n", changed, count);
  report("read times + capture date", read_ours, "exiftool (1 process)", read_exiftool, count);
  if (read_dates_exiv2 > 0) report("read capture date", read_dates_ours, "exiv2 -K... -Pv (1 process)", read_dates_exiv2, count);
  report("write file times", change_ours, "touch -d (per file)", change_touch, count);
  report("write file times", change_ours, "touch -d (1 date, all)", change_touch_batch, count);

  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
