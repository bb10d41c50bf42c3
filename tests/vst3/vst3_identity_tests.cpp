// The identity the VST3 module shows a host, read from outside through the SDK
// interfaces only: factory information, class entries in their three forms,
// class identifiers byte for byte, instance creation and its refusals, and a
// component and controller brought up and torn down with a host context of our own.

#include "module_environment.h"
#include "test_host_application.h"
#include "vst3_query.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <type_traits>

using namespace Steinberg;

namespace
{
    using Uid = std::array<uint8, 16>;

    // Each identifier is the four words {l1, l2, 'Ostv', 'Tvl1'}. The SDK stores the
    // first two words COM-style (l1 least significant byte first, l2 as two halves
    // each least significant byte first) only where COM_COMPATIBLE is set, which is
    // Windows. Everywhere else every word is stored most significant byte first.
#if COM_COMPATIBLE
    constexpr Uid componentUid { 0x01, 0xEF, 0xCD, 0xAB, 0x82, 0x91, 0xEB, 0xFA, 'O', 's', 't', 'v', 'T', 'v', 'l', '1' };
    constexpr Uid controllerUid { 0x01, 0xEF, 0xCD, 0xAB, 0x34, 0x12, 0xCD, 0xAB, 'O', 's', 't', 'v', 'T', 'v', 'l', '1' };
    constexpr Uid processorInterfaceUid { 0xAB, 0xAB, 0x01, 0x01, 0xCD, 0xAB, 0x01, 0xEF, 'O', 's', 't', 'v', 'T', 'v', 'l', '1' };
#else
    constexpr Uid componentUid { 0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB, 'O', 's', 't', 'v', 'T', 'v', 'l', '1' };
    constexpr Uid controllerUid { 0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD, 'O', 's', 't', 'v', 'T', 'v', 'l', '1' };
    constexpr Uid processorInterfaceUid { 0x01, 0x01, 0xAB, 0xAB, 0xAB, 0xCD, 0xEF, 0x01, 'O', 's', 't', 'v', 'T', 'v', 'l', '1' };
#endif

    constexpr uint32 manufacturerWord = 0x4F737476;   // 'Ostv'
    constexpr uint32 pluginWord = 0x54766C31;         // 'Tvl1'

    // What the module built against the SDK copy in Debian's JUCE 7.0.5 reports.
    constexpr const char* sdkVersionText = "VST 3.7.2";

    struct ExpectedClass
    {
        const char* label;
        Uid cid;
        uint32 l1, l2;
        const char* category;
    };

    const ExpectedClass expectedClasses[] = {
        { "component", componentUid, 0xABCDEF01, 0x9182FAEB, "Audio Module Class" },
        { "controller", controllerUid, 0xABCDEF01, 0x1234ABCD, "Component Controller Class" },
    };

    const char8* fid (const Uid& uid) { return reinterpret_cast<const char8*> (uid.data()); }

    Uid toUid (const TUID tuid)
    {
        Uid uid;
        std::memcpy (uid.data(), tuid, uid.size());
        return uid;
    }

    std::string hex (const Uid& uid)
    {
        static constexpr char digits[] = "0123456789ABCDEF";
        std::string text;

        for (auto byte : uid)
            text += { digits[byte >> 4], digits[byte & 15], ' ' };

        return text;
    }

    template <typename Char, size_t size>
    std::string printable (const Char (&field)[size])
    {
        std::string text;

        for (size_t i = 0; i < size && field[i] != 0; ++i)
            text += (field[i] > 0 && field[i] < 128) ? (char) field[i] : '?';

        return text;
    }

    // The field holds exactly `expected`, zero-terminated, and zeros to its end.
    template <typename Char, size_t size>
    ::testing::AssertionResult holdsText (const Char (&field)[size], const std::string& expected)
    {
        if (expected.size() >= size)
            return ::testing::AssertionFailure() << "expected text longer than the field";

        using Unit = std::make_unsigned_t<Char>;

        for (size_t i = 0; i < size; ++i)
        {
            const uint32 want = i < expected.size() ? (unsigned char) expected[i] : 0u;

            if ((uint32) (Unit) field[i] != want)
                return ::testing::AssertionFailure() << "holds \"" << printable (field) << "\", differs from \""
                                                     << expected << "\" at position " << i;
        }

        return ::testing::AssertionSuccess();
    }

    // Fills a record with a pattern, so that a field the plug-in leaves unwritten shows.
    template <class Record>
    void scribble (Record& record)
    {
        std::memset (static_cast<void*> (&record), 0x5A, sizeof (record));
    }

    template <class Interface>
    IPtr<Interface> query (FUnknown* object)
    {
        return queryVst3Interface<Interface> (object);
    }
}

//==============================================================================
TEST (ModuleExports, LinuxEntryPointsOnly)
{
    auto& module = ModuleEnvironment::get();

    EXPECT_NE (module.symbol ("GetPluginFactory"), nullptr);
    EXPECT_NE (module.symbol ("ModuleEntry"), nullptr);
    EXPECT_NE (module.symbol ("ModuleExit"), nullptr);

    // The Windows entry points are not built for Linux.
    EXPECT_EQ (module.symbol ("InitDll"), nullptr);
    EXPECT_EQ (module.symbol ("ExitDll"), nullptr);
}

TEST (FactoryObject, EveryCallMakesAFactoryOfItsOwnWithOneReference)
{
    auto& module = ModuleEnvironment::get();

    IPluginFactory* first = module.getFactory();
    IPluginFactory* second = module.getFactory();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    // Two objects, each holding only the reference its caller owns.
    EXPECT_NE (first, second);
    EXPECT_EQ (first->addRef(), 2u);
    EXPECT_EQ (first->release(), 1u);

    // Both list the same classes; the entries outlive every factory.
    for (auto* factory : { first, second })
    {
        ASSERT_EQ (factory->countClasses(), 2);

        for (int32 index = 0; index < 2; ++index)
        {
            PClassInfo info {};
            ASSERT_EQ (factory->getClassInfo (index, &info), kResultOk);
            EXPECT_EQ (toUid (info.cid), expectedClasses[index].cid) << expectedClasses[index].label;
        }
    }

    EXPECT_EQ (first->release(), 0u);
    EXPECT_EQ (second->release(), 0u);

    auto fresh = owned (module.getFactory());
    ASSERT_TRUE (fresh);
    EXPECT_EQ (fresh->countClasses(), 2);
}

//==============================================================================
class FactoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        factory = owned (ModuleEnvironment::get().getFactory());
        ASSERT_TRUE (factory);
    }

    template <class Interface>
    IPtr<Interface> create (const Uid& cid)
    {
        void* obj = nullptr;

        if (factory->createInstance (fid (cid), Interface::iid.toTUID(), &obj) == kResultOk && obj != nullptr)
            return owned (static_cast<Interface*> (obj));

        return {};
    }

    IPtr<IPluginFactory> factory;
};

TEST_F (FactoryTest, FactoryInformation)
{
    PFactoryInfo info;
    scribble (info);

    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);
    EXPECT_TRUE (holdsText (info.vendor, "Ostrevan"));
    EXPECT_TRUE (holdsText (info.url, ""));
    EXPECT_TRUE (holdsText (info.email, ""));
    EXPECT_EQ (info.flags, 16);
    EXPECT_EQ (info.flags, PFactoryInfo::kUnicode);
}

TEST_F (FactoryTest, ListsTwoClassesAndOffersEveryFactoryInterface)
{
    EXPECT_EQ (factory->countClasses(), 2);
    EXPECT_TRUE (query<IPluginFactory2> (factory));
    EXPECT_TRUE (query<IPluginFactory3> (factory));
}

TEST_F (FactoryTest, MissingDestinationIsInvalidArgument)
{
    auto factory3 = query<IPluginFactory3> (factory);
    ASSERT_TRUE (factory3);

    EXPECT_EQ (factory3->getFactoryInfo (nullptr), kInvalidArgument);

    for (int32 index = 0; index < 2; ++index)
    {
        SCOPED_TRACE (expectedClasses[index].label);
        EXPECT_EQ (factory3->getClassInfo (index, nullptr), kInvalidArgument);
        EXPECT_EQ (factory3->getClassInfo2 (index, nullptr), kInvalidArgument);
        EXPECT_EQ (factory3->getClassInfoUnicode (index, nullptr), kInvalidArgument);
    }
}

TEST_F (FactoryTest, RefusedCreationsLeaveNoObject)
{
    static constexpr Uid zeros {};

    struct Case
    {
        const char* label;
        const char8* cid;
        const char8* iid;
        tresult expected;
    };

    const Case cases[] = {
        // The processor interface is JUCE's private interface, not a class of the factory.
        { "processor interface as class", fid (processorInterfaceUid), FUnknown::iid.toTUID(), kNoInterface },
        { "no class identifier", nullptr, FUnknown::iid.toTUID(), kInvalidArgument },
        { "all-zero interface", fid (componentUid), fid (zeros), kInvalidArgument },
        { "interface not offered", fid (controllerUid), IPluginFactory::iid.toTUID(), kNoInterface },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        void* obj = &obj;   // anything but null: the refusal must clear it
        EXPECT_EQ (factory->createInstance (c.cid, c.iid, &obj), c.expected);
        EXPECT_EQ (obj, nullptr);
    }
}

//==============================================================================
class ClassEntryTest : public FactoryTest, public ::testing::WithParamInterface<int>
{
protected:
    const ExpectedClass& expected() const { return expectedClasses[GetParam()]; }
};

TEST_P (ClassEntryTest, BasicForm)
{
    PClassInfo info;
    scribble (info);

    ASSERT_EQ (factory->getClassInfo (GetParam(), &info), kResultOk);
    EXPECT_EQ (toUid (info.cid), expected().cid) << hex (toUid (info.cid));
    EXPECT_EQ (info.cardinality, 0x7FFFFFFF);
    EXPECT_TRUE (holdsText (info.category, expected().category));
    EXPECT_TRUE (holdsText (info.name, "Tavlo"));
}

TEST_P (ClassEntryTest, ExtendedForm)
{
    auto factory2 = query<IPluginFactory2> (factory);
    ASSERT_TRUE (factory2);

    PClassInfo2 info;
    scribble (info);

    ASSERT_EQ (factory2->getClassInfo2 (GetParam(), &info), kResultOk);
    EXPECT_EQ (toUid (info.cid), expected().cid) << hex (toUid (info.cid));
    EXPECT_EQ (info.cardinality, 0x7FFFFFFF);
    EXPECT_TRUE (holdsText (info.category, expected().category));
    EXPECT_TRUE (holdsText (info.name, "Tavlo"));
    EXPECT_EQ (info.classFlags, 2u);
    EXPECT_EQ (info.classFlags, (uint32) Vst::kSimpleModeSupported);
    EXPECT_TRUE (holdsText (info.subCategories, "Instrument|Synth"));
    EXPECT_TRUE (holdsText (info.vendor, "Ostrevan"));
    EXPECT_TRUE (holdsText (info.version, "1.0.0"));
    EXPECT_TRUE (holdsText (info.sdkVersion, sdkVersionText));
}

// The same values as the extended form; name, vendor and versions widened to 16 bits.
TEST_P (ClassEntryTest, UnicodeForm)
{
    auto factory3 = query<IPluginFactory3> (factory);
    ASSERT_TRUE (factory3);

    PClassInfoW info;
    scribble (info);

    ASSERT_EQ (factory3->getClassInfoUnicode (GetParam(), &info), kResultOk);
    EXPECT_EQ (toUid (info.cid), expected().cid) << hex (toUid (info.cid));
    EXPECT_EQ (info.cardinality, 0x7FFFFFFF);
    EXPECT_TRUE (holdsText (info.category, expected().category));
    EXPECT_TRUE (holdsText (info.name, "Tavlo"));
    EXPECT_EQ (info.classFlags, 2u);
    EXPECT_TRUE (holdsText (info.subCategories, "Instrument|Synth"));
    EXPECT_TRUE (holdsText (info.vendor, "Ostrevan"));
    EXPECT_TRUE (holdsText (info.version, "1.0.0"));
    EXPECT_TRUE (holdsText (info.sdkVersion, sdkVersionText));
}

// Whatever the byte layout, a host reading the identifier as FUID words gets
// the words the identifier was made from.
TEST_P (ClassEntryTest, IdentifierReadsBackAsItsWords)
{
    PClassInfo info {};
    ASSERT_EQ (factory->getClassInfo (GetParam(), &info), kResultOk);

    uint32 l1 = 0, l2 = 0, l3 = 0, l4 = 0;
    FUID::fromTUID (info.cid).to4Int (l1, l2, l3, l4);

    EXPECT_EQ (l1, expected().l1);
    EXPECT_EQ (l2, expected().l2);
    EXPECT_EQ (l3, manufacturerWord);
    EXPECT_EQ (l4, pluginWord);
}

INSTANTIATE_TEST_SUITE_P (Classes, ClassEntryTest, ::testing::Values (0, 1),
                          [] (const auto& param)
                          { return std::string (expectedClasses[param.param].label); });

//==============================================================================
// A component and a controller made by the factory and initialised with our host
// context; tearing them down must hand back every reference to that context.
class PlugInTest : public FactoryTest
{
protected:
    void SetUp() override
    {
        FactoryTest::SetUp();
        ASSERT_TRUE (factory);

        component = create<Vst::IComponent> (componentUid);
        controller = create<Vst::IEditController> (controllerUid);
        ASSERT_TRUE (component);
        ASSERT_TRUE (controller);

        ASSERT_EQ (component->initialize (&host), kResultOk);
        componentInitialised = true;
        ASSERT_EQ (controller->initialize (&host), kResultOk);
        controllerInitialised = true;
    }

    void TearDown() override
    {
        if (controllerInitialised)
        {
            EXPECT_EQ (controller->terminate(), kResultOk);
        }

        if (componentInitialised)
        {
            EXPECT_EQ (component->terminate(), kResultOk);
        }

        controller = nullptr;
        component = nullptr;

        EXPECT_EQ (host.outstandingReferences(), 0) << "the plug-in kept references to its host context";
    }

    TestHostApplication host;
    IPtr<Vst::IComponent> component;
    IPtr<Vst::IEditController> controller;
    bool componentInitialised = false, controllerInitialised = false;
};

TEST_F (PlugInTest, ComponentNamesTheControllerClass)
{
    TUID named {};
    ASSERT_EQ (component->getControllerClassId (named), kResultOk);
    EXPECT_EQ (toUid (named), controllerUid) << hex (toUid (named));

    PClassInfo controllerEntry {};
    ASSERT_EQ (factory->getClassInfo (1, &controllerEntry), kResultOk);
    EXPECT_EQ (toUid (named), toUid (controllerEntry.cid));
}

TEST_F (PlugInTest, ComponentOffersOneMidiInputAndNoEventOutput)
{
    ASSERT_EQ (component->getBusCount (Vst::kEvent, Vst::kInput), 1);
    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kOutput), 0);

    Vst::BusInfo bus {};
    ASSERT_EQ (component->getBusInfo (Vst::kEvent, Vst::kInput, 0, bus), kResultOk);
    EXPECT_TRUE (holdsText (bus.name, "MIDI Input"));
    EXPECT_EQ (bus.channelCount, 16);
    EXPECT_EQ (bus.busType, Vst::kMain);
    EXPECT_NE (bus.flags & Vst::BusInfo::kDefaultActive, 0u);
}

// The controller finds the processor through JUCE's private interface, which the
// component answers under the third identifier.
TEST_F (PlugInTest, ControllerReachesTheProcessorWhenConnected)
{
    void* processorInterface = nullptr;
    ASSERT_EQ (component->queryInterface (fid (processorInterfaceUid), &processorInterface), kResultOk);
    ASSERT_NE (processorInterface, nullptr);
    static_cast<FUnknown*> (processorInterface)->release();

    auto componentPoint = query<Vst::IConnectionPoint> (component);
    auto controllerPoint = query<Vst::IConnectionPoint> (controller);
    ASSERT_TRUE (componentPoint);
    ASSERT_TRUE (controllerPoint);

    EXPECT_EQ (componentPoint->connect (controllerPoint), kResultOk);
    EXPECT_EQ (controllerPoint->connect (componentPoint), kResultOk);

    // Our sixteen parameters at least; JUCE adds hidden MIDI-controller ones.
    EXPECT_GE (controller->getParameterCount(), 16);

    EXPECT_EQ (controllerPoint->disconnect (componentPoint), kResultOk);
    EXPECT_EQ (componentPoint->disconnect (controllerPoint), kResultOk);
}
