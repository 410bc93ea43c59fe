#include "System/SetupDialog.h"

#include <SDL.h>
#include <fcntl.h>
#include <gdk/gdkkeysyms.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <iterator>
#include <vector>

namespace
{
struct FDialogState
{
    GtkWidget* Dialog = nullptr;
    GtkWidget* CancelButton = nullptr;
    bool bStopped = false;
};

// SIGINT and SIGTERM answer the dialog as Escape does: the demo ends as from "Quit". A signal
// that came before the dialog was up is seen once its loop runs.
gboolean OnStopSignal(gint fd, GIOCondition, gpointer data)
{
    char signals[16];
    while (read(fd, signals, sizeof(signals)) > 0)
    {
    }
    FDialogState* state = static_cast<FDialogState*>(data);
    state->bStopped = true;
    if (state->Dialog)
        gtk_dialog_response(GTK_DIALOG(state->Dialog), GTK_RESPONSE_CANCEL);
    return G_SOURCE_CONTINUE;
}

// The pipe through which the stop signals reach the dialog's loop, made once and kept: a
// handler still running in another thread as the dialog ends never writes to a closed one.
const int* StopPipe()
{
    static int ends[2] = {-1, -1};
    static const bool made = pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0;
    return made ? ends : nullptr;
}

void OnStopSignalCaught(int signal)
{
    const int savedErrno = errno;
    const char number = char(signal);
    [[maybe_unused]] const ssize_t written = write(StopPipe()[1], &number, 1);
    errno = savedErrno;
}

// The stop signals while the dialog is shown, taken by a handler of the dialog's own; a
// signal the process ignores stays ignored. Outside the dialog they are SDL's quit request,
// which the windows read: SDL's events start with the first dialog and are kept (SDL
// installs its handlers then), and the dialog hands the signals back to them in one step.
// Never at their default action in between: a second Ctrl+C (or the one a script passes on)
// right after the answer would end the process by the signal, not as "Quit" or as Escape.
class FStopSignalWatch
{
public:
    explicit FStopSignalWatch(FDialogState& state)
    {
        static const bool sdlEvents = SDL_InitSubSystem(SDL_INIT_EVENTS) == 0;
        (void)sdlEvents;
        const int* pipe = StopPipe();
        if (!pipe)
            return;
        Source = g_unix_fd_add(pipe[0], G_IO_IN, OnStopSignal, &state);
        for (size_t i = 0; i < std::size(Stops); ++i)
        {
            struct sigaction action;
            memset(&action, 0, sizeof(action));
            action.sa_handler = OnStopSignalCaught;
            action.sa_flags = SA_RESTART;
            sigemptyset(&action.sa_mask);
            Watched[i] = sigaction(Stops[i], nullptr, &Previous[i]) == 0 && Previous[i].sa_handler != SIG_IGN &&
                         sigaction(Stops[i], &action, nullptr) == 0;
        }
    }
    ~FStopSignalWatch()
    {
        for (size_t i = 0; i < std::size(Stops); ++i)
            if (Watched[i])
                sigaction(Stops[i], &Previous[i], nullptr);
        if (Source)
            g_source_remove(Source);
        // A stop signal that came after the loop last looked goes on to the handler now in place.
        if (const int* pipe = StopPipe())
        {
            char signals[16];
            ssize_t count;
            while ((count = read(pipe[0], signals, sizeof(signals))) > 0)
                for (ssize_t i = 0; i < count; ++i)
                    kill(getpid(), signals[i]);
        }
    }
    FStopSignalWatch(const FStopSignalWatch&) = delete;
    FStopSignalWatch& operator=(const FStopSignalWatch&) = delete;

private:
    static constexpr int Stops[] = {SIGINT, SIGTERM};
    struct sigaction Previous[std::size(Stops)] = {};
    bool Watched[std::size(Stops)] = {};
    guint Source = 0;
};

// Enter presses the default button wherever the focus is, as in a dialog box, except on
// the cancel button, which Enter presses itself.
gboolean OnKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer data)
{
    FDialogState* state = static_cast<FDialogState*>(data);
    if (event->keyval == GDK_KEY_Escape)
    {
        gtk_dialog_response(GTK_DIALOG(state->Dialog), GTK_RESPONSE_CANCEL);
        return TRUE;
    }
    if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter || event->keyval == GDK_KEY_ISO_Enter)
    {
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(state->Dialog));
        gtk_dialog_response(GTK_DIALOG(state->Dialog),
                            focus == state->CancelButton ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);
        return TRUE;
    }
    return FALSE;
}

void FreePixels(guchar* pixels, gpointer) { g_free(pixels); }

// GTK now and then fails to open a busy display that accepts other connections at the same
// moment; a missing display fails every attempt.
bool OpenDisplay()
{
    constexpr int32_t Attempts = 4;
    for (int32_t attempt = 0; attempt < Attempts; ++attempt)
    {
        if (gtk_init_check(nullptr, nullptr))
            return true;
        if (!g_getenv("DISPLAY") && !g_getenv("WAYLAND_DISPLAY"))
            return false;
        g_usleep(100000);
    }
    return false;
}
} // namespace

FSetupDialogResult PlatformRunSetupDialog(FSetupDialogDesc& desc)
{
    FDialogState state;
    FStopSignalWatch stopSignals(state);
    const bool opened = OpenDisplay();
    // The toolkit took the desktop's locale for its texts; the numbers the process reads and
    // writes (files, logs, scripts' text) keep the system's own format, a decimal point.
    setlocale(LC_NUMERIC, "C");
    if (!opened)
    {
        // A stop signal that came meanwhile still ends the demo as "Quit" would.
        while (g_main_context_iteration(nullptr, FALSE))
        {
        }
        return state.bStopped ? FSDR_Cancel : FSDR_Unavailable;
    }

    GtkWidget* dialog = gtk_dialog_new();
    state.Dialog = dialog;
    gtk_window_set_title(GTK_WINDOW(dialog), desc.Title ? desc.Title : "");
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_container_set_border_width(GTK_CONTAINER(dialog), 8);

    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_box_set_spacing(GTK_BOX(content), 6);

    GdkPixbuf* iconPixbuf = nullptr;
    if (desc.IconPixels && desc.IconSize > 0)
    {
        // GdkPixbuf keeps the bytes it is given: hand it a copy it owns.
        const gsize size = gsize(desc.IconSize) * gsize(desc.IconSize) * 4;
        guchar* pixels = static_cast<guchar*>(g_memdup2(desc.IconPixels, size));
        iconPixbuf = gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, TRUE, 8, desc.IconSize, desc.IconSize,
                                              desc.IconSize * 4, &FreePixels, nullptr);
        GtkWidget* image = gtk_image_new_from_pixbuf(iconPixbuf);
        gtk_box_pack_start(GTK_BOX(content), image, FALSE, FALSE, 0);
        gtk_window_set_icon(GTK_WINDOW(dialog), iconPixbuf);
    }

    GtkWidget* listRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    GtkWidget* label = gtk_label_new(desc.ListLabel ? desc.ListLabel : "");
    gtk_box_pack_start(GTK_BOX(listRow), label, FALSE, FALSE, 0);
    GtkWidget* list = gtk_combo_box_text_new();
    for (int32_t i = 0; i < desc.ListItemCount; ++i)
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(list), desc.ListItems[i]);
    if (desc.ListSelection >= 0 && desc.ListSelection < desc.ListItemCount)
        gtk_combo_box_set_active(GTK_COMBO_BOX(list), desc.ListSelection);
    gtk_box_pack_end(GTK_BOX(listRow), list, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content), listRow, FALSE, FALSE, 0);

    std::vector<GtkWidget*> checkBoxes;
    for (int32_t i = 0; i < desc.CheckBoxCount; ++i)
    {
        GtkWidget* checkBox = gtk_check_button_new_with_label(desc.CheckBoxes[i].Text ? desc.CheckBoxes[i].Text : "");
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(checkBox), desc.CheckBoxes[i].Checked);
        gtk_box_pack_start(GTK_BOX(content), checkBox, FALSE, FALSE, 0);
        gtk_widget_set_no_show_all(checkBox, !desc.CheckBoxes[i].Visible);
        checkBoxes.push_back(checkBox);
    }

    GtkWidget* okButton =
        gtk_dialog_add_button(GTK_DIALOG(dialog), desc.DefaultButtonText ? desc.DefaultButtonText : "OK", GTK_RESPONSE_OK);
    state.CancelButton = gtk_dialog_add_button(GTK_DIALOG(dialog),
                                               desc.CancelButtonText ? desc.CancelButtonText : "Cancel",
                                               GTK_RESPONSE_CANCEL);
    gtk_widget_set_can_default(okButton, TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    g_signal_connect(dialog, "key-press-event", G_CALLBACK(OnKeyPress), &state);

    gtk_widget_show_all(dialog);
    gtk_widget_grab_focus(list);
    gtk_window_present(GTK_WINDOW(dialog));

    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    FSetupDialogResult result = FSDR_Cancel;
    if (response == GTK_RESPONSE_OK)
    {
        result = FSDR_Default;
        desc.ListSelection = gtk_combo_box_get_active(GTK_COMBO_BOX(list));
        for (int32_t i = 0; i < desc.CheckBoxCount; ++i)
            desc.CheckBoxes[i].Checked = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(checkBoxes[i])) != FALSE;
    }

    gtk_widget_destroy(dialog);
    state.Dialog = nullptr;
    if (iconPixbuf)
        g_object_unref(iconPixbuf);
    // Let the dialog disappear from the screen before anything else is shown. A stop signal
    // taken while it went is still an answer.
    while (gtk_events_pending())
        gtk_main_iteration();
    return state.bStopped ? FSDR_Cancel : result;
}
