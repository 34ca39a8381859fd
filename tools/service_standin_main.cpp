// Runs the stand-in of the maker's service until interrupted, so that the update check can be
// tried on one machine. See tools/make_test_certs.sh for certificates and a matching settings file.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tools/service_standin.h"

namespace {

void print_usage() {
  std::cerr << "usage: service_standin --cert SERVER.crt --key SERVER.key --client-ca CA.crt\n"
               "                       [--port 9601] [--bind 127.0.0.1] [--url PACKAGE_URL]\n"
               "                       [--reply "
               "newer|same|older|no-data|other-status|notes-crlf|silent]\n";
}

// Reads the file as raw bytes; the exception it throws is caught in main and ends the program with
// status 1.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults: reply "newer", the loopback address and port 9601.
  std::string cert_path, key_path, ca_path, url, reply_name = "newer", bind = "127.0.0.1";
  long port = 9601;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    // Every option takes a value, so an option at the end with nothing after it is a usage error.
    if (i + 1 >= argc) {
      print_usage();
      return 2;
    }
    const std::string value = argv[++i];
    if (option == "--cert")
      cert_path = value;
    else if (option == "--key")
      key_path = value;
    else if (option == "--client-ca")
      ca_path = value;
    else if (option == "--port")
      port = std::strtol(value.c_str(), nullptr, 10);
    else if (option == "--bind")
      bind = value;
    else if (option == "--url")
      url = value;
    else if (option == "--reply")
      reply_name = value;
    else {
      print_usage();
      return 2;
    }
  }
  const auto reply = tools::version_reply_named(reply_name);
  // strtol gives 0 for text that is not a number, which means any free port; the range check keeps
  // the cast below lossless, so "70000" is refused.
  if (cert_path.empty() || key_path.empty() || ca_path.empty() || !reply || port < 0 ||
      port > 65535) {
    print_usage();
    return 2;
  }

  // Interrupts are taken by this thread only; the stand-in's threads inherit the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Must run before the service_standin object starts its threads, so that every thread inherits
  // the mask.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    tools::standin_config config;
    config.server_certificate = read_file(cert_path);
    config.server_private_key = read_file(key_path);
    config.client_ca = read_file(ca_path);
    config.bind_address = bind;
    config.port = static_cast<std::uint16_t>(port);
    const tools::reply_script script = tools::scripted_version_reply(*reply, url);
    // Prints each envelope before it is answered; this runs on the worker threads.
    config.reply = [script](const std::string& envelope) {
      std::cout << "request: " << envelope << std::endl;
      return script(envelope);
    };
    // Throws when a certificate or key does not load or the port cannot be taken; the catch below
    // turns that into status 1.
    tools::service_standin standin(std::move(config));
    std::cout << "listening on " << bind << ":" << standin.port() << " (reply: " << reply_name
              << ")" << std::endl;
    int received = 0;
    // Waits for SIGINT or SIGTERM, which stay blocked everywhere and so are delivered only here.
    sigwait(&stop_signals, &received);
    standin.stop();
  } catch (const std::exception& error) {
    std::cerr << "service_standin: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
