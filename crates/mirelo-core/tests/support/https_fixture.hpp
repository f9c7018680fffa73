// A local HTTPS file server for download tests: a certificate authority and a server
// certificate for 127.0.0.1 made with openssl at start, and tests/support/https_server.py
// serving a folder of the test's own files on a port of its choosing (see that script
// for its routes). A second authority, which signed nothing, stands in for a wrong one.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "mirelo/platform/process.hpp"
#include "mirelo/platform/tool_probe.hpp"
#include "mirelo_test.hpp"

namespace mirelo::test {

// The PATH this test program started with: tests may swap in a private one before the
// server starts, and the server's own tools must still be found.
inline const std::string kStartupPath = [] {
    const char* path = std::getenv("PATH");
    return std::string(path ? path : "/usr/bin:/bin");
}();

class HttpsServer {
public:
    // `dir` holds the certificates and, in "files", what the server serves.
    explicit HttpsServer(const std::filesystem::path& dir) : dir_(dir) {
        std::filesystem::create_directories(files());
        make_certificates();
        start();
    }
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;
    ~HttpsServer() {
        if (server_.valid() && !server_.reaped()) {
            platform::kill_process_tree(server_.pid());
            (void)server_.wait();
        }
    }

    std::filesystem::path files() const { return dir_ / "files"; }
    // The bundle that trusts the server, and one that does not.
    std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
    std::filesystem::path wrong_ca_file() const { return dir_ / "other-ca.pem"; }
    int port() const { return port_; }
    // "https://127.0.0.1:<port><path>"
    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Puts a file to serve at /files/<name> (and the other routes).
    std::filesystem::path put(const std::string& name, const std::string& bytes) const {
        write_text(files() / name, bytes);
        return files() / name;
    }

private:
    static std::string tool(const char* name) {
        auto path = platform::find_program_on_path(name, kStartupPath);
        if (!path) {
            throw std::runtime_error(std::string(name) + " not found on PATH");
        }
        return path->string();
    }

    void run(std::vector<std::string> argv) const {
        platform::SpawnOptions o;
        o.argv = std::move(argv);
        o.env = {{"PATH", kStartupPath}};
        o.stdin_mode = platform::Stdio::Null;
        o.stdout_mode = platform::Stdio::Null;
        o.stderr_mode = platform::Stdio::Null;
        auto p = platform::spawn_process(o);
        if (!p || p->wait().value_or(1) != 0) {
            throw std::runtime_error("openssl failed: " + o.argv[1]);
        }
    }

    void make_authority(const std::string& stem) const {
        const auto d = dir_.string() + "/";
        run({openssl_, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
             "/CN=Mirelo Test " + stem, "-keyout", d + stem + "-key.pem", "-out",
             d + stem + ".pem"});
    }

    void make_certificates() {
        openssl_ = tool("openssl");
        const auto d = dir_.string() + "/";
        make_authority("ca");
        make_authority("other-ca");
        write_text(dir_ / "san.ext", "subjectAltName=IP:127.0.0.1\n");
        run({openssl_, "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
             d + "server-key.pem", "-out", d + "server.csr"});
        run({openssl_, "x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.pem", "-CAkey",
             d + "ca-key.pem", "-CAcreateserial", "-days", "2", "-extfile", d + "san.ext", "-out",
             d + "server.pem"});
    }

    void start() {
        platform::SpawnOptions o;
        o.argv = {
            tool("python3"),
            std::string(MIRELO_SOURCE_DIR) + "/crates/mirelo-core/tests/support/https_server.py",
            files().string(), (dir_ / "server.pem").string(), (dir_ / "server-key.pem").string()};
        o.env = {{"PATH", kStartupPath}};
        o.stdin_mode = platform::Stdio::Null;
        o.stderr_mode = platform::Stdio::Null;
        auto p = platform::spawn_process(o);
        if (!p) {
            throw std::runtime_error("cannot start the HTTPS test server");
        }
        server_ = std::move(*p);
        std::string line;
        char c;
        while (::read(server_.stdout_pipe().get(), &c, 1) == 1 && c != '\n') {
            line += c;
        }
        if (!line.starts_with("PORT ")) {
            throw std::runtime_error("HTTPS test server did not start: " + line);
        }
        port_ = std::stoi(line.substr(5));
    }

    std::filesystem::path dir_;
    std::string openssl_;
    platform::Process server_;
    int port_ = 0;
};

} // namespace mirelo::test
