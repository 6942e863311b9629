/*
 * Finds a process's windows on the X server and queries or closes them, over one xcb connection
 * held from constructor to destructor. windows() matches the root window's children by process id
 * and title, and the ids it returns feed the other calls. Each query waits for its reply, so an
 * answer is a snapshot.
 */
#include "XWindows.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace quorvik::test {

namespace {
// xcb allocates replies with malloc, so they must be released with free, not delete.
template<typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template<typename Reply>
Owned<Reply> own(Reply *reply)
{
    return Owned<Reply>(reply, &std::free);
}
} // namespace

XWindows::XWindows()
{
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    // xcb_connect returns an object even when it fails, and that must be released too.
    // m_connection then stays null, and windows() answers with an empty list.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    // $DISPLAY may name a screen: ":0.1" sets screenNumber to 1, and one step leads to the second
    // root.
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    m_connection = connection;
    m_root = screens.data->root;
}

XWindows::~XWindows()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

// The 0 lets the server create a name it does not know yet, so XCB_ATOM_NONE comes back when the
// request itself fails.
std::uint32_t XWindows::atom(const char *name) const
{
    auto reply = own(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : std::uint32_t(XCB_ATOM_NONE);
}

QList<std::uint32_t> XWindows::windows(qint64 pid, const QString &title) const
{
    QList<std::uint32_t> found;
    if (!m_connection)
        return found;
    auto tree = own(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
    if (!tree)
        return found;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    const xcb_atom_t pidAtom = atom("_NET_WM_PID");
    const xcb_atom_t nameAtom = atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = atom("UTF8_STRING");
    for (int i = 0; i < count; ++i) {
        auto pidReply = own(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1),
            nullptr));
        if (!pidReply || xcb_get_property_value_length(pidReply.get()) != 4
            || *static_cast<const std::uint32_t *>(xcb_get_property_value(pidReply.get())) != pid)
            continue;
        // The length counts units of 4 bytes: at most 1024 bytes of a title are read and compared.
        auto nameReply = own(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, children[i], nameAtom, utf8, 0, 256), nullptr));
        if (!nameReply)
            continue;
        const QString name =
            QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(nameReply.get())),
                              xcb_get_property_value_length(nameReply.get()));
        if (name == title)
            found << children[i];
    }
    return found;
}

// Viewable means that the window and all its ancestors are mapped. A window destroyed meanwhile
// gives no reply and counts as not mapped.
bool XWindows::isMapped(std::uint32_t window) const
{
    auto reply = own(xcb_get_window_attributes_reply(
        m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool XWindows::asksToStartIconic(std::uint32_t window) const
{
    // WM_HINTS: flags, input, initial_state, ...; StateHint is flag 2, IconicState 3.
    auto reply = own(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9),
        nullptr));
    // Three words of 4 bytes must be there before hints[2] may be read.
    if (!reply || xcb_get_property_value_length(reply.get()) < 12)
        return false;
    const auto *hints = static_cast<const std::uint32_t *>(xcb_get_property_value(reply.get()));
    return (hints[0] & 2) && hints[2] == 3;
}

bool XWindows::anyMapped(qint64 pid, const QString &title) const
{
    for (std::uint32_t window : windows(pid, title))
        if (isMapped(window))
            return true;
    return false;
}

void XWindows::sendClose(std::uint32_t window) const
{
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the event goes to the client that created the window. xcb only
    // queues the request; the flush sends it.
    xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    xcb_flush(m_connection);
}

} // namespace quorvik::test
