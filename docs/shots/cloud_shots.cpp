// Draws the picture of a scanned cloud drive for the README: a made-up Dropbox served by a
// small fake provider on 127.0.0.1 is listed through the real client code and shown in the
// window. Run by scripts/screenshots under a virtual display; nothing leaves the machine.
//
//   kestrova-doc-cloud-shot OUT_DIR
#include <httplib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app_context.h"
#include "app/startup.h"
#include "app/ui/pages/view.h"
#include "core/runs/cloud_scan_run.h"

namespace {

using namespace kestrova;
using nlohmann::json;

// The made-up drive: folders with photos, videos and documents, two photos stored twice.
json listing() {
    // Builds the reply in the shape of Dropbox's list_folder answer, where the .tag field tells
    // folders from files.
    json entries = json::array();
    auto folder = [&](const std::string& path, const std::string& name) {
        entries.push_back({{".tag", "folder"}, {"name", name}, {"path_lower", path}});
    };
    auto file = [&](const std::string& path, const std::string& name, uint64_t size, const std::string& hash) {
        entries.push_back({{".tag", "file"}, {"name", name}, {"path_lower", path}, {"size", size}, {"content_hash", hash}});
    };
    folder("/photos", "Photos");
    folder("/photos/2024", "2024");
    folder("/photos/2025", "2025");
    folder("/videos", "Videos");
    folder("/documents", "Documents");
    folder("/backups", "Backups");
    for (int i = 0; i < 24; ++i) {
        const std::string n = "IMG_" + std::to_string(4100 + i) + ".jpg";
        // Shifting by 20 turns MiB into bytes. Sizes cycle through 3 to 7 MiB here and 2 to 8 MiB
        // below: for i = 6, IMG_4106.jpg has 4 MiB in 2024 and 8 MiB in 2025. The years share
        // names, but their hashes differ, so these are not copies.
        file("/photos/2024/" + n, n, (3u + i % 5) << 20, "p24-" + std::to_string(i));
        file("/photos/2025/" + n, n, (2u + i % 7) << 20, "p25-" + std::to_string(i));
    }
    file("/videos/holiday.mp4", "holiday.mp4", 1400ull << 20, "v1");
    file("/videos/birthday.mov", "birthday.mov", 820ull << 20, "v2");
    file("/videos/drone.mp4", "drone.mp4", 510ull << 20, "v3");
    file("/documents/thesis.pdf", "thesis.pdf", 18u << 20, "d1");
    file("/documents/taxes-2024.zip", "taxes-2024.zip", 64u << 20, "d2");
    file("/documents/slides.key", "slides.key", 120u << 20, "d3");
    file("/backups/laptop.tar.gz", "laptop.tar.gz", 2300ull << 20, "b1");
    // The two copies. Size and hash must equal what the loop gives for i = 0 (3 MiB, p24-0) and i
    // = 1 (4 MiB, p24-1); change them together.
    file("/backups/IMG_4100.jpg", "IMG_4100.jpg", 3u << 20, "p24-0");
    file("/backups/IMG_4101.jpg", "IMG_4101.jpg", 4u << 20, "p24-1");
    // has_more = false marks this as the last page, so the single route registered in main is
    // enough.
    return {{"entries", entries}, {"has_more", false}, {"cursor", "c"}};
}

// Keeps the window alive for at least ms milliseconds by handling its events; a plain sleep would
// leave painting and timers waiting. The short sleep keeps the loop from using a whole core.
void settle(QApplication& app, int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        app.processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: kestrova-doc-cloud-shot OUT_DIR\n", stderr);
        return 2;
    }
    // Copied before QApplication is constructed, since Qt removes the options it recognises from
    // argv.
    const std::string out = argv[1];
    QApplication app(argc, argv);
    app::install_fonts();

    httplib::Server server;
    // The handler refers to this string from the server's thread, so it must stay unchanged until
    // that thread is joined.
    const std::string body = listing().dump();
    server.Post("/2/files/list_folder",
                [&body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); });
    // The system chooses a free port, which has to be known before the base address can be put
    // together. On failure no thread is running yet, so returning is enough.
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return 1;
    // listen_after_bind blocks until stop() is called, hence the thread. From here on every path
    // must reach join(): destroying a joinable std::thread ends the program.
    std::thread serving([&server] { server.listen_after_bind(); });
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    const cloud::accounts::CloudAccount account{cloud::accounts::CloudProvider::Dropbox, "ann@example.com",
                                                "token", "refresh", std::nullopt};
    models::state::ScannerState s(models::settings::AppSettings{}, {}, {account}, true);
    app::AppContext ctx(std::move(s), out);
    runs::scan_run::ScanHooks scan;
    scan.save = nullptr;
    scan.find_cleanup = nullptr;
    ctx.set_scan_hooks(scan);
    runs::cloud_scan_run::CloudScanHooks hooks;
    // All the endpoints point to the local server, and the hooks are set before the scan is
    // spawned, so its first request already goes there.
    hooks.endpoints = {base, base, base, base, base, base, base, base, base, base, base};
    hooks.store = nullptr;
    ctx.set_cloud_scan_hooks(hooks);

    app::ui::AppView view(ctx);
    view.resize(1240, 760);
    view.show();
    runs::cloud_scan_run::spawn_cloud_scan(account, ctx.cloud_context().scan);
    // The wait ends once the scan is over and a tree is present. A scan that ends without a tree
    // runs into the 10 second limit instead of hanging the script.
    QElapsedTimer t;
    t.start();
    while ((ctx.state().scanning || !ctx.state().arena) && t.elapsed() < 10000) settle(app, 50);
    settle(app, 1500);
    // Without a tree the window is not grabbed, no file is written, and the exit status is 1.
    const bool saved = ctx.state().arena && view.grab().save(QString::fromStdString(out + "/cloud-drive.png"));
    // stop() makes listen_after_bind return; joining first would wait forever.
    server.stop();
    serving.join();
    return saved ? 0 : 1;
}
