/*
 * Builds and checks frame bodies. Each encode chains `BodyWriter` calls, field by field in a fixed
 * order, and `take` returns the bytes. Each decode reads the same fields in the same order with
 * `BodyReader`. A decode yields a value only when every read succeeds, no bytes are left over, and
 * each one-byte flag is exactly 0 or 1. The field order is the wire format, so an encode and its
 * decode must always change together.
 */
#include "PageHostMessages.h"

namespace webhost
{

    std::string encodeInit (const InitMessage& m)
    {
        return BodyWriter()
            .str (m.initialisationJson)
            .str (m.profileFolder)
            .u32 (m.backgroundArgb)
            .u8 (m.nativeIntegration ? 1 : 0)
            .take();
    }

    std::optional<InitMessage> decodeInit (std::string_view body)
    {
        BodyReader r (body);
        InitMessage m;
        std::uint8_t native = 0;

        // `&&` stops at the first failed read. `atEnd` refuses trailing bytes, and `native <= 1`
        // keeps a byte such as 2 from being read as true.
        if (r.str (m.initialisationJson) && r.str (m.profileFolder) && r.u32 (m.backgroundArgb) && r.u8 (native) && r.atEnd() && native <= 1)
        {
            m.nativeIntegration = native == 1;
            return m;
        }

        return std::nullopt;
    }

    std::string encodeResourceRequest (const ResourceRequest& m)
    {
        // The id comes first, so the reply can be matched to this request.
        return BodyWriter().u32 (m.id).str (m.path).take();
    }

    std::optional<ResourceRequest> decodeResourceRequest (std::string_view body)
    {
        BodyReader r (body);
        ResourceRequest m;

        if (r.u32 (m.id) && r.str (m.path) && r.atEnd())
            return m;

        return std::nullopt;
    }

    std::string encodeResourceReply (const ResourceReply& m)
    {
        // `found` goes out as one byte, 1 or 0, ahead of the two strings.
        return BodyWriter().u32 (m.id).u8 (m.found ? 1 : 0).str (m.mimeType).str (m.data).take();
    }

    std::optional<ResourceReply> decodeResourceReply (std::string_view body)
    {
        BodyReader r (body);
        ResourceReply m;
        std::uint8_t found = 0;

        // For example, a body whose `found` byte is 2 decodes to nothing, even when both strings
        // read.
        if (r.u32 (m.id) && r.u8 (found) && r.str (m.mimeType) && r.str (m.data) && r.atEnd() && found <= 1)
        {
            m.found = found == 1;
            return m;
        }

        return std::nullopt;
    }

    std::string encodeEmit (const EmitMessage& m)
    {
        return BodyWriter().str (m.eventId).str (m.payloadJson).take();
    }

    std::optional<EmitMessage> decodeEmit (std::string_view body)
    {
        BodyReader r (body);
        EmitMessage m;

        if (r.str (m.eventId) && r.str (m.payloadJson) && r.atEnd())
            return m;

        return std::nullopt;
    }

    std::string encodeText (std::string_view text)
    {
        // The whole body is one string, whatever the frame it belongs to.
        return BodyWriter().str (text).take();
    }

    std::optional<std::string> decodeText (std::string_view body)
    {
        BodyReader r (body);
        std::string s;

        if (r.str (s) && r.atEnd())
            return s;

        return std::nullopt;
    }

    std::string encodeFlag (bool flag)
    {
        return BodyWriter().u8 (flag ? 1 : 0).take();
    }

    std::optional<bool> decodeFlag (std::string_view body)
    {
        BodyReader r (body);
        std::uint8_t v = 0;

        // Byte 1 gives true and 0 gives false; 2, an empty body or two bytes give nothing.
        if (r.u8 (v) && r.atEnd() && v <= 1)
            return v == 1;

        return std::nullopt;
    }

    std::string encodeWindowId (std::uint64_t xid)
    {
        return BodyWriter().u64 (xid).take();
    }

    std::optional<std::uint64_t> decodeWindowId (std::string_view body)
    {
        BodyReader r (body);
        std::uint64_t xid = 0;

        // A zero id decodes to nothing, although `encodeWindowId` will write one.
        if (r.u64 (xid) && r.atEnd() && xid != 0)
            return xid;

        return std::nullopt;
    }

}   // namespace webhost
