#include "ForeignWindowErrorFilter.h"
#include "FrameChannel.h"
#include "HelperLocator.h"
#include "HelperReaper.h"
#include "JsonLimits.h"
#include "PageHostMessages.h"
#include "PageHostWindowCheck.h"
#include "PrivateFolder.h"
#include "UntrustedText.h"

// With JUCE's X11 classes: the embedding calls are checked on JUCE's own X connection.
// After our own headers: X's macros (Status, None, Bool) would clash with their names.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "WebPageView.h"

#include <unistd.h>

extern char** environ;

namespace
{
    // Frames from the page host are handled in slices, so that a page host sending
    // without pause cannot hold the message thread: a slice ends after this many frames
    // or this long, and the next one is posted behind whatever else waits for the thread.
    constexpr int kFramesPerSlice = 64;
    constexpr double kSliceMs = 4.0;

    // Replies wait to be written while the page host reads them. A page host that lets
    // more than this pile up is not reading: its further requests go unanswered, rather
    // than the host's memory growing. It is above the events' own bound, so that a page
    // host that is merely slow still gets its files.
    constexpr std::size_t kMaxUnwrittenBytesForReply = 16u * 1024u * 1024u;

    // The page's messages are a few hundred bytes; a larger one is not from our page and
    // would cost the message thread its parse.
    constexpr std::size_t kMaxPageEventBytes = 64u * 1024u;

    ::Display* juceDisplay()
    {
        return juce::XWindowSystem::getInstance()->getDisplay();
    }
}

//==============================================================================
WebPageView::Options WebPageView::Options::withNativeIntegrationEnabled (bool enabled) const
{
    auto o = *this;
    o.nativeIntegration = enabled;
    return o;
}

WebPageView::Options WebPageView::Options::withInitialisationData (const juce::String& name, const juce::var& value) const
{
    auto o = *this;
    const juce::Identifier id (name);
    juce::var values = o.initialisationData.contains (id) ? o.initialisationData[id] : juce::var (juce::Array<juce::var>());

    // A fresh array, so that copies of these options never share one.
    juce::Array<juce::var> list;

    if (auto* existing = values.getArray())
        list = *existing;

    list.add (value);
    o.initialisationData.set (id, juce::var (list));
    return o;
}

WebPageView::Options WebPageView::Options::withResourceProvider (ResourceProvider provider) const
{
    auto o = *this;
    o.resourceProvider = std::move (provider);
    return o;
}

WebPageView::Options WebPageView::Options::withEventListener (const juce::Identifier& eventId, EventListener listener) const
{
    auto o = *this;
    o.eventListeners.emplace_back (eventId, std::move (listener));
    return o;
}

WebPageView::Options WebPageView::Options::withKeepPageLoadedWhenBrowserIsHidden() const
{
    auto o = *this;
    o.keepPageLoaded = true;
    return o;
}

WebPageView::Options WebPageView::Options::withUserDataFolder (const juce::File& folder) const
{
    auto o = *this;
    o.userDataFolder = folder;
    return o;
}

WebPageView::Options WebPageView::Options::withBackgroundColour (juce::Colour colour) const
{
    auto o = *this;
    o.backgroundColour = colour;
    return o;
}

WebPageView::Options WebPageView::Options::withPageHostExecutable (const juce::File& executable) const
{
    auto o = *this;
    o.pageHostExecutable = executable;
    return o;
}

//==============================================================================
// Tells the view when it, or any of its parents, comes on screen or changes window: its
// own visibilityChanged misses a parent window being shown.
class WebPageView::ShownWatcher : public juce::ComponentMovementWatcher
{
public:
    explicit ShownWatcher (WebPageView& v) : juce::ComponentMovementWatcher (&v), view (v) { }

    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    void componentMovedOrResized (bool, bool) override { }
    void componentPeerChanged() override { view.startPageHostWhenShown(); }
    void componentVisibilityChanged() override { view.startPageHostWhenShown(); }

private:
    WebPageView& view;
};

//==============================================================================
WebPageView::WebPageView (const Options& o)
    : options (o),
      aliveToken (std::make_shared<WebPageView*> (this)),
      shownWatcher (std::make_unique<ShownWatcher> (*this))
{
    // Transparent until the page host's window covers it: the parent's painting shows.
    setOpaque (false);
    setInterceptsMouseClicks (false, true);
}

WebPageView::~WebPageView()
{
    shownWatcher.reset();
    aliveToken.reset();
    shutDownPageHost();
}

juce::String WebPageView::getResourceProviderRoot()
{
    return juce::String (webhost::kPageScheme) + "://app/";
}

juce::File WebPageView::defaultUserDataFolder (const juce::String& name)
{
    return juce::File (juce::String (webhost::privateFolderPath (name.toStdString())));
}

juce::File WebPageView::findPageHostExecutable()
{
    const auto path = webhost::findHelperExecutable (pageHostFileName);
    return path.empty() ? juce::File() : juce::File (juce::String (path));
}

bool WebPageView::isPageHostRunning() const noexcept
{
    return channel != nullptr && channel->isOpen();
}

int WebPageView::getPageHostProcessId() const noexcept
{
    return helper ? (int) helper->getProcessId() : -1;
}

//==============================================================================
void WebPageView::startPageHostWhenShown()
{
    // Hosts make editors they never show (JUCE's VST3 wrapper makes one to answer whether
    // there is a view at all): only a view on screen, in a native window, gets a helper.
    if (pageHostStarted || ! isShowing() || getPeer() == nullptr)
        return;

    pageHostStarted = true;
    startPageHost();
}

void WebPageView::startPageHost()
{
    auto executable = options.getPageHostExecutable();

    if (executable == juce::File())
        executable = findPageHostExecutable();

    if (! executable.existsAsFile())
    {
        DBG ("WebPageView: no page host program beside the plug-in");
        return;
    }

    std::string error;
    helper = webhost::HelperProcess::start (executable.getFullPathName().toStdString(),
                                            { "--parent-pid=" + std::to_string (::getpid()) },
                                            webhost::HelperProcess::cleanedEnvironment (environ),
                                            &error);

    if (! helper)
    {
        DBG ("WebPageView: cannot start the page host: " << juce::String (error));
        return;
    }

    std::weak_ptr<WebPageView*> weak = aliveToken;

    // One call at a time is posted: the channel calls again only once the inbox was seen empty.
    auto onFramesWaiting = [weak]
    {
        postWaitingFrames (weak);
    };

    auto onEnd = [weak]
    {
        juce::MessageManager::callAsync ([weak]
                                         {
            if (auto view = weak.lock())
                (*view)->pageHostEnded(); });
    };

    channel = std::make_unique<webhost::FrameChannel> (helper->takeSocket(), std::move (onFramesWaiting), std::move (onEnd));

    webhost::InitMessage init;
    init.initialisationJson = initialisationJson().toStdString();
    init.profileFolder = options.getUserDataFolder() == juce::File() ? std::string()
                                                                     : options.getUserDataFolder().getFullPathName().toStdString();
    init.backgroundArgb = options.getBackgroundColour().getARGB();
    init.nativeIntegration = options.isNativeIntegrationEnabled();
    channel->send (webhost::FrameType::init, webhost::encodeInit (init));

    if (currentURL.isNotEmpty())
        channel->send (webhost::FrameType::navigate, webhost::encodeText (currentURL.toStdString()));
}

void WebPageView::shutDownPageHost()
{
    releaseEmbeddedWindow();

    // Ask it to go; the reaper closes the socket, which tells it as well should it not
    // read the request, and waits for it away from the message thread.
    if (channel != nullptr)
        channel->send (webhost::FrameType::quit, {});

    if (channel != nullptr)
        drops.eventsToPage += channel->droppedFrames();

    if (helper)
        webhost::HelperReaper::shared().adopt (std::move (channel), std::move (*helper));

    channel.reset();
    helper.reset();
}

void WebPageView::pageHostEnded()
{
    // The helper died or broke the protocol: drop its window and reap it. The view stays
    // empty over the parent's painting.
    DBG ("WebPageView: the page host ended");
    shutDownPageHost();
}

juce::String WebPageView::initialisationJson() const
{
    auto* object = new juce::DynamicObject();

    for (auto& entry : options.getInitialisationData())
        object->setProperty (entry.name, entry.value);

    return juce::JSON::toString (juce::var (object), true);
}

//==============================================================================
void WebPageView::goToURL (const juce::String& url)
{
    currentURL = url;
    unloadedWhileHidden = false;

    if (channel != nullptr)
        channel->send (webhost::FrameType::navigate, webhost::encodeText (url.toStdString()));
}

void WebPageView::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object)
{
    if (eventTap)
        eventTap (eventId, object);

    if (! isVisible() || channel == nullptr)
        return;

    const webhost::EmitMessage message { eventId.toString().toStdString(),
                                         juce::JSON::toString (object, true).toStdString() };

    // Droppable: if the page host stalls, events are lost rather than memory.
    channel->send (webhost::FrameType::emitEvent, webhost::encodeEmit (message), true);
}

WebPageView::DropCounts WebPageView::getDropCounts() const noexcept
{
    auto counts = drops;

    if (channel != nullptr)
        counts.eventsToPage += channel->droppedFrames();

    return counts;
}

juce::Rectangle<int> WebPageView::embeddedBounds() const
{
    // X refuses a window of no width or height, and in a plug-in its error would go to the
    // host's handler: never hand XEmbedComponent an empty size.
    return getLocalBounds().withSize (juce::jmax (1, getWidth()), juce::jmax (1, getHeight()));
}

void WebPageView::resized()
{
    if (embedded == nullptr)
        return;

    webhost::ForeignWindowErrorFilter::Trap trap (juceDisplay());
    embedded->setBounds (embeddedBounds());
}

void WebPageView::visibilityChanged()
{
    startPageHostWhenShown();

    if (channel == nullptr)
        return;

    // XEmbedComponent does not follow visibility; the helper hides its own window instead.
    channel->send (webhost::FrameType::visibility, webhost::encodeFlag (isVisible()));

    if (options.keepsPageLoadedWhenBrowserIsHidden())
        return;

    if (! isVisible() && ! unloadedWhileHidden)
    {
        unloadedWhileHidden = true;
        channel->send (webhost::FrameType::unload, {});
    }
    else if (isVisible() && unloadedWhileHidden)
    {
        unloadedWhileHidden = false;

        if (currentURL.isNotEmpty())
            channel->send (webhost::FrameType::navigate, webhost::encodeText (currentURL.toStdString()));
    }
}

//==============================================================================
void WebPageView::postWaitingFrames (std::weak_ptr<WebPageView*> weak)
{
    juce::MessageManager::callAsync ([weak]
                                     {
        if (auto view = weak.lock())
            (*view)->handleWaitingFrames(); });
}

void WebPageView::handleWaitingFrames()
{
    const auto start = juce::Time::getMillisecondCounterHiRes();

    for (int handled = 0; channel != nullptr; ++handled)
    {
        if (handled == kFramesPerSlice || juce::Time::getMillisecondCounterHiRes() - start >= kSliceMs)
        {
            // More may wait: the channel does not call again until the inbox was seen empty.
            // (Not a timer: JUCE runs due timers back to back for up to 100 ms.)
            postWaitingFrames (aliveToken);
            return;
        }

        auto frame = channel->takeFrame();

        if (! frame)
            return;

        handleFrame (*frame);
    }
}

void WebPageView::handleFrame (const webhost::Frame& frame)
{
    if (channel == nullptr)
        return;   // arrived after the page host ended

    switch (frame.type)
    {
        case webhost::FrameType::windowId:
            if (auto xid = webhost::decodeWindowId (frame.body))
                embedWindow ((unsigned long) *xid);
            break;

        case webhost::FrameType::resourceRequest:
            answerResourceRequest (frame);
            break;

        case webhost::FrameType::pageEvent:
            dispatchPageEvent (frame);
            break;

        case webhost::FrameType::failure:
            if (auto why = webhost::decodeText (frame.body); why && webhost::isStrictUtf8 (*why))
            {
                DBG ("WebPageView: the page host failed: " << juce::String (*why));
            }
            break;

        // Sent by this side, or of no use to it.
        case webhost::FrameType::init:
        case webhost::FrameType::navigate:
        case webhost::FrameType::unload:
        case webhost::FrameType::resourceReply:
        case webhost::FrameType::emitEvent:
        case webhost::FrameType::quit:
        case webhost::FrameType::visibility:
        case webhost::FrameType::pageLoaded:
            break;
    }
}

void WebPageView::embedWindow (unsigned long windowId)
{
    if (embedded != nullptr || ! helper)
        return;

    // A window that does not exist, the root, or another program's window makes the
    // embedding calls fail (and Xlib's default handler end the host), or would pull a
    // window that is not ours into the editor. Refuse it, and the page host with it.
    const auto verdict = webhost::checkPageHostWindow (juceDisplay(), windowId, helper->getProcessId());

    if (verdict != webhost::PageHostWindow::usable)
    {
        DBG ("WebPageView: the page host named a window that cannot be embedded: " << webhost::describe (verdict));
        ++drops.refusedWindows;
        shutDownPageHost();
        return;
    }

    webhost::ForeignWindowErrorFilter::watch (windowId);
    embeddedWindowId = windowId;

    // The window can still go before or during these calls (the page host died): every
    // error they cause is caught, and a failed embed leaves the view empty.
    webhost::ForeignWindowErrorFilter::Trap trap (juceDisplay());
    embedded = std::make_unique<juce::XEmbedComponent> (windowId, true, false);
    addAndMakeVisible (*embedded);
    embedded->setBounds (embeddedBounds());

    if (trap.finish() > 0)
    {
        DBG ("WebPageView: embedding the page host's window failed");
        ++drops.refusedWindows;
        shutDownPageHost();
    }
}

void WebPageView::releaseEmbeddedWindow()
{
    if (embedded == nullptr)
        return;

    // XEmbedComponent posts calls to itself when the client window reconfigures. Detach
    // the client first, so no more are posted, then delete it after those already queued.
    // The window may be gone already (the helper died): X errors about it stay filtered
    // until the component has let go of it.
    {
        webhost::ForeignWindowErrorFilter::Trap trap (juceDisplay());
        embedded->removeClient();
        embedded->setVisible (false);
        removeChildComponent (embedded.get());
    }

    auto* orphan = embedded.release();
    const auto windowId = std::exchange (embeddedWindowId, 0ul);

    auto finish = [orphan, windowId]
    {
        {
            webhost::ForeignWindowErrorFilter::Trap trap (juceDisplay());
            delete orphan;
        }

        webhost::ForeignWindowErrorFilter::forget (windowId);
    };

    if (! juce::MessageManager::callAsync (finish))
        finish();
}

void WebPageView::answerResourceRequest (const webhost::Frame& frame)
{
    auto request = webhost::decodeResourceRequest (frame.body);

    if (! request || channel == nullptr)
        return;

    if (channel->pendingBytes() > kMaxUnwrittenBytesForReply)
    {
        ++drops.resourceReplies;
        return;
    }

    webhost::ResourceReply reply { request->id, false, {}, {} };

    // Checked on the raw bytes: only then may they become a juce::String.
    if (auto& provider = options.getResourceProvider(); provider && webhost::isPrintableAscii (request->path))
    {
        auto resource = provider (juce::String::fromUTF8 (request->path.data(), (int) request->path.size()));

        // A file too large for one frame is answered as missing rather than never.
        if (resource && resource->data.size() + resource->mimeType.getNumBytesAsUTF8() + 64 < webhost::kMaxFrameBytes)
        {
            reply.found = true;
            reply.mimeType = resource->mimeType.toStdString();
            reply.data.assign (reinterpret_cast<const char*> (resource->data.data()), resource->data.size());
        }
    }

    channel->send (webhost::FrameType::resourceReply, webhost::encodeResourceReply (reply));
}

void WebPageView::dispatchPageEvent (const webhost::Frame& frame)
{
    if (frame.body.size() > kMaxPageEventBytes)
    {
        ++drops.oversizedPageEvents;
        return;
    }

    auto json = webhost::decodeText (frame.body);

    if (! json || ! webhost::isStrictUtf8 (*json) || ! webhost::isWithinJsonLimits (*json))
        return;

    const auto message = juce::JSON::parse (juce::String::fromUTF8 (json->data(), (int) json->size()));
    const auto eventId = message.getProperty ("eventId", {}).toString();

    if (eventId.isEmpty())
        return;

    const auto payload = message.getProperty ("payload", {});

    for (auto& [id, listener] : options.getEventListeners())
        if (id.toString() == eventId && listener)
            listener (payload);
}
