// How long the wire form takes for one list entry, both ways: every call a page makes to a file
// method carries its entry (a dozen time records) in this form, so at 10,000 entries each
// microsecond here is 10 ms of an apply. Not a test: it prints the times.
//
//   wire_bench [rounds]      (default 20,000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/value.h"

namespace {

// A list entry as the page sends it: twelve time records, its path and its codes.
std::string entry_wire() {
  const std::string node = R"({"year":2021,"month":6,"day":15,"hour":8,"min":30,"sec":0})";
  std::string wire = R"({"key":4711,"file_path":"/home/user/照片/2021/IMG_4711.jpg","file_name":"IMG_4711.jpg")";
  for (const char* slot : {"create_time_node", "access_time_node", "write_time_node", "exif_time_node", "cur_create",
                           "cur_access", "cur_write", "cur_exif", "last_create", "last_write", "last_exif", "init_node"})
    wire += std::string(",\"") + slot + "\":" + node;
  return wire + R"(,"cur_state":"待操作","Exif_code":-1,"File_code":-1})";
}

template <typename Work>
double microseconds_per_round(long rounds, Work work) {
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < rounds; ++i) work();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  const long rounds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20000;
  const std::string wire = "[" + entry_wire() + "]";
  const engine::value read = engine::value::from_wire(wire);
  if (!read.is_array() || read.get_array().empty()) {
    std::fprintf(stderr, "the entry did not read back\n");
    return 1;
  }
  std::size_t sink = 0;
  const double from = microseconds_per_round(rounds, [&] { sink += engine::value::from_wire(wire).get_array().size(); });
  const double to = microseconds_per_round(rounds, [&] { sink += read.to_wire().size(); });
  const double copy = microseconds_per_round(rounds, [&] { sink += engine::value(read).get_array().size(); });
  std::printf("one entry of %zu bytes: read %.1f us, written %.1f us, copied %.1f us (%zu)\n", wire.size(), from, to,
              copy, sink % 10);
  return 0;
}
