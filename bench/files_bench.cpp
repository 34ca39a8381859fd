// Speed of the file-time and photo-date methods on 1,000 copies of real camera photos, side by
// side in one run with exiftool (reading times and capture dates, writing capture dates) and with
// `touch -d` (writing file times). Not a test: it prints the numbers and their ratios.
//
//   files_bench [photo folder] [count]      (default /work/shared/photos, 1000)
//
// Needs exiftool (Debian: libimage-exiftool-perl) and touch on the PATH.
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
#include <string>
#include <vector>

#include "engine/page_calls.h"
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

}  // namespace

int main(int argc, char** argv) {
  const fs::path samples = argc > 1 ? argv[1] : "/work/shared/photos";
  const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
  std::vector<fs::path> photos;
  for (const auto& item : fs::recursive_directory_iterator(samples)) {
    std::string ext = item.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (item.is_regular_file() && (ext == ".jpg" || ext == ".jpeg")) photos.push_back(item.path());
  }
  if (photos.empty()) {
    std::fprintf(stderr, "no JPEG photos under %s\n", samples.c_str());
    return 1;
  }
  std::sort(photos.begin(), photos.end());

  std::string pattern = (fs::temp_directory_path() / "ltq-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path folder = pattern;
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) {
    const fs::path copy = folder / ("photo_" + std::to_string(i) + ".jpg");
    fs::copy_file(photos[static_cast<std::size_t>(i) % photos.size()], copy);
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    files.push_back(copy.string());
  }
  std::printf("%d copies of %zu sample JPEGs in %s\n", count, photos.size(), folder.c_str());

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

  bench_page page;
  int written = 0;
  const double write_ours = seconds_of([&] {
    for (int i = 0; i < count; ++i) {
      const engine::value entry(engine::map_entries{{"file_path", files[i]}, {"exif_time_node", node_of(i)}});
      if (main_window::set_exif_time(entry, page) == engine::value(0)) ++written;
    }
  });
  // exiftool writes a different date into each file in one process, as an argument file with one
  // command per file allows.
  const fs::path arguments = folder / "exiftool-args.txt";
  {
    std::ofstream out(arguments);
    for (int i = 0; i < count; ++i)
      out << "-overwrite_original\n-DateTimeOriginal=" << date_text(count - i) << "\n" << files[i] << "\n-execute\n";
  }
  const double write_exiftool = seconds_of([&] { run_program({"exiftool", "-q", "-@", arguments.string()}); });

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

  std::printf("capture dates written: %d of %d, file times written: %d of %d\n", written, count, changed, count);
  report("read times + capture date", read_ours, "exiftool (1 process)", read_exiftool, count);
  report("write capture date", write_ours, "exiftool (-@, 1 proc.)", write_exiftool, count);
  report("write file times", change_ours, "touch -d (per file)", change_touch, count);
  report("write file times", change_ours, "touch -d (1 date, all)", change_touch_batch, count);

  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
