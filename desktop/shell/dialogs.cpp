// The native open and save dialogs the page calls directly.
#include <filesystem>

#include "shell_internal.hpp"

namespace mirelo::desktop::shell {
namespace {

using nlohmann::ordered_json;

// A missing key and a value of another type both give an empty string, which callers treat as "not
// given": a title of 5 still gets the default title.
std::string text_of(const ordered_json& options, const char* key) {
    const auto it = options.find(key);
    return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON true counts; 1, "true" or a missing key is false.
bool flag_of(const ordered_json& options, const char* key) {
    const auto it = options.find(key);
    return it != options.end() && it->is_boolean() && it->get<bool>();
}

// Takes over the caller's reference to `dialog`, which must be fully configured by now. It returns
// as soon as the dialog is shown, and the reply is answered later from the response handler.
void run_dialog(GtkFileChooserNative* dialog, Reply reply) {
    struct Pending {
        GtkFileChooserNative* dialog;
        Reply reply;
    };
    // On the heap because the user responds after this function has returned; the handler deletes
    // it.
    auto* pending = new Pending{dialog, std::move(reply)};
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                         auto* p = static_cast<Pending*>(data);
                         // Cancelling, closing or accepting without a local path resolves with
                         // null, so the page sees a dismissed dialog as a value and not as a
                         // failure.
                         ordered_json result = nullptr;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                                 result = std::string(path);
                                 g_free(path);
                             }
                         }
                         p->reply.resolve(std::move(result));
                         // The native dialog is an object the program owns, not a widget its
                         // parent window destroys, so this reference keeps it alive until the
                         // response. It is read through `p`, so `p` goes last.
                         g_object_unref(p->dialog);
                         delete p;
                     }),
                     pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// The folder a dialog opens in: `wanted` when it is one, else the home folder. A chooser
// given no folder opens on its list of recent files, where a typed path is not taken.
std::string start_folder(const std::filesystem::path& wanted) {
    // With an error code, a path that can't be examined counts as no folder instead of throwing.
    std::error_code ec;
    if (!wanted.empty() && wanted.is_absolute() && std::filesystem::is_directory(wanted, ec)) {
        return wanted.string();
    }
    return g_get_home_dir();
}

} // namespace

void run_open_dialog(Window& w, const ordered_json& options, Reply reply) {
    if (flag_of(options, "multiple")) {
        reply.reject("Choosing several files at once is not supported");
        return;
    }
    const bool directory = flag_of(options, "directory");
    std::string title = text_of(options, "title");
    if (title.empty()) {
        title = directory ? "Open Folder" : "Open File";
    }
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), GTK_WINDOW(w.window),
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        directory ? "_Select" : "_Open", "_Cancel");
    gtk_file_chooser_set_current_folder(
        GTK_FILE_CHOOSER(dialog), start_folder(text_of(options, "defaultPath")).c_str());
    run_dialog(dialog, std::move(reply));
}

void run_save_dialog(Window& w, const ordered_json& options, Reply reply) {
    std::string title = text_of(options, "title");
    if (title.empty()) {
        title = "Save File";
    }
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), GTK_WINDOW(w.window), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    // "/home/a/notes.txt" opens in /home/a with notes.txt filled in. A bare "notes.txt" has no
    // parent, so it opens in the home folder under that name. "/home/a/" gives the folder alone.
    const std::filesystem::path suggested = text_of(options, "defaultPath");
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog),
                                        start_folder(suggested.parent_path()).c_str());
    if (suggested.has_filename()) {
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggested.filename().c_str());
    }
    run_dialog(dialog, std::move(reply));
}

} // namespace mirelo::desktop::shell
