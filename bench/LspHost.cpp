/*
 * Hosts one LV2 impulse-response plug-in and streams stereo blocks through it. The constructor
 * writes the response to a WAV file, instantiates the plug-in, connects its ports to buffers owned
 * by Impl, and sends the file's path as an atom message. From then on each block takes the same
 * path: fill the atom ports, run the plug-in, then carry out the worker jobs it queued, on the
 * same thread. The URID table and the lilv world are shared by the whole process, while ports,
 * queues and options belong to one Impl. A failed step leaves its reason in failure and ends the
 * constructor.
 */
#include "LspHost.h"

#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>
#include <lilv/lilv.h>
// The LV2 headers found first may be the copy inside JUCE's modules, compiled as our own
// code: keep their style warnings out.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wparentheses")
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

namespace
{
constexpr const char* pluginUri = "http://lsp-plug.in/plugins/lv2/impulse_responses_stereo";

// One URID table for every instance; the plug-in may map from its worker tasks too.
class UridTable
{
public:
    // Returns the same id for the same URI. Ids are the position in uris plus one, so the first
    // URI gets 1 and 0 stays free, which LV2 reserves for "no URID".
    LV2_URID map (const char* uri)
    {
        std::lock_guard<std::mutex> lock (mutex);
        const auto found = ids.find (uri);
        if (found != ids.end())
            return found->second;
        uris.emplace_back (uri);
        const auto id = (LV2_URID) uris.size();
        ids.emplace (uris.back(), id);
        return id;
    }

    // Reverses map(): id 1 reads uris[0]. Zero and ids not handed out yet give null.
    const char* unmap (LV2_URID id)
    {
        std::lock_guard<std::mutex> lock (mutex);
        return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr;
    }

    // Every URI mapped so far that ends in the suffix.
    std::vector<std::string> endingIn (const std::string& suffix)
    {
        std::lock_guard<std::mutex> lock (mutex);
        std::vector<std::string> found;
        for (const auto& uri : uris)
            if (uri.size() >= suffix.size() && uri.compare (uri.size() - suffix.size(), suffix.size(), suffix) == 0)
                found.push_back (uri);
        return found;
    }

    // LV2 calls plain C functions, so the table travels as the opaque handle set in Impl::map.
    static LV2_URID mapCallback (LV2_URID_Map_Handle handle, const char* uri)
    {
        return static_cast<UridTable*> (handle)->map (uri);
    }

    static const char* unmapCallback (LV2_URID_Unmap_Handle handle, LV2_URID id)
    {
        return static_cast<UridTable*> (handle)->unmap (id);
    }

private:
    std::mutex mutex;
    std::deque<std::string> uris; // stable addresses for unmap
    std::unordered_map<std::string, LV2_URID> ids;
};

// A function-local static is built on first use, and C++ makes that first use thread-safe.
UridTable& uridTable()
{
    static UridTable table;
    return table;
}

// The lilv world is loaded once per process (reading every installed bundle takes a while).
struct World
{
    // plugin stays null when lilv has no such plug-in installed; availability() turns that into a
    // message.
    World()
    {
        world = lilv_world_new();
        lilv_world_load_all (world);
        uri = lilv_new_uri (world, pluginUri);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
    }

    // The node goes before the world it was created in. plugin belongs to the world and is not
    // freed separately.
    ~World()
    {
        lilv_node_free (uri);
        lilv_world_free (world);
    }

    LilvWorld* world = nullptr;
    LilvNode* uri = nullptr;
    const LilvPlugin* plugin = nullptr;
};

World& world()
{
    static World w;
    return w;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& response, double sampleRate)
{
    // FileOutputStream opens an existing file at its end, so without the delete a new WAV would be
    // appended to an old one.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (file);
    if (static_cast<juce::FileOutputStream*> (stream.get())->failedToOpen())
        return false;
    juce::WavAudioFormat wav;
    // The writer takes over the stream only on success; on null the unique_ptr still owns it and
    // frees it.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) response.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
        return false;
    // Without the release both the unique_ptr and the writer would delete the stream.
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (response, 0, response.getNumSamples());
}
} // namespace

// Everything the plug-in holds pointers to for its lifetime: port buffers, features and options.
// Several members store the address of others or of the Impl itself, so an Impl must not be copied
// or moved; LspHost keeps it at one heap address.
struct LspHost::Impl
{
    int blockLength = 0;
    std::string failure;

    LilvInstance* instance = nullptr;
    const LV2_Worker_Interface* worker = nullptr;
    bool activated = false;

    // Ports.
    std::vector<float> controls; // one value per port index, used by control ports
    std::vector<float> audioIn[2], audioOut[2];
    std::vector<uint64_t> atomInBuffer, atomOutBuffer; // 64-bit aligned
    // Port indices found by symbol while connecting; -1 means not found. The constructor insists
    // on the first three, while the latency port may be missing.
    int statusPort = -1, activityLeft = -1, activityRight = -1, latencyPort = -1;
    bool patchPending = false;
    std::vector<uint64_t> patchMessage;

    // Features.
    LV2_URID_Map map { &uridTable(), &UridTable::mapCallback };
    LV2_URID_Unmap unmap { &uridTable(), &UridTable::unmapCallback };
    // The Impl is the handle, which is how scheduleWork() finds the queue of the right instance.
    LV2_Worker_Schedule schedule { this, &Impl::scheduleWork };
    int32_t minBlock = 1, maxBlock = 0, nominalBlock = 0;
    float rate = 0.0f;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature { LV2_URID__map, &map };
    LV2_Feature unmapFeature { LV2_URID__unmap, &unmap };
    LV2_Feature scheduleFeature { LV2_WORKER__schedule, &schedule };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, nullptr };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    // LV2 expects the feature list to end in a null pointer.
    const LV2_Feature* features[6] = { &mapFeature, &unmapFeature, &scheduleFeature, &optionsFeature, &boundedFeature,
                                       nullptr };

    // Worker jobs and their responses, both run on the calling thread after run().
    std::deque<std::vector<uint8_t>> jobs, responses;

    // Called by the plug-in to request work. The bytes are copied because the plug-in's data need
    // not outlive this call, while the job runs later in runWorker().
    static LV2_Worker_Status scheduleWork (LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data)
    {
        auto* self = static_cast<Impl*> (handle);
        const auto* bytes = static_cast<const uint8_t*> (data);
        self->jobs.emplace_back (bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }

    // Called by the plug-in from within work(). The answer is copied and queued here, and
    // delivered once the job queue is empty.
    static LV2_Worker_Status respond (LV2_Worker_Respond_Handle handle, uint32_t size, const void* data)
    {
        auto* self = static_cast<Impl*> (handle);
        const auto* bytes = static_cast<const uint8_t*> (data);
        self->responses.emplace_back (bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }

    LV2_URID urid (const char* uri) { return uridTable().map (uri); }

    // Must come before each run(): the plug-in writes over the output buffer, so its type and
    // capacity have to be set again, and a message already delivered must not be sent twice.
    void prepareAtomPorts()
    {
        // Input: the pending patch message once, else an empty sequence.
        if (patchPending)
        {
            // Copies the full buffer, which fits because forgePatchSet() gives the message the
            // same size as atomInBuffer.
            std::memcpy (atomInBuffer.data(), patchMessage.data(), patchMessage.size() * sizeof (uint64_t));
            patchPending = false;
        }
        else
        {
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (atomInBuffer.data());
            sequence->atom.type = urid (LV2_ATOM__Sequence);
            // An atom's size leaves out its own header, so a sequence without events is just the
            // 8-byte body.
            sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);
            sequence->body.unit = 0;
            sequence->body.pad = 0;
        }

        // Output: an empty chunk of the whole capacity for the plug-in to write into.
        auto* out = reinterpret_cast<LV2_Atom*> (atomOutBuffer.data());
        out->type = urid (LV2_ATOM__Chunk);
        // With 8192 words this is 65536 - 8 = 65528 bytes, the room left after the atom header.
        out->size = (uint32_t) (atomOutBuffer.size() * sizeof (uint64_t) - sizeof (LV2_Atom));
    }

    // Drains both queues after a run: first the jobs, then their responses, then end_run. A
    // plug-in without the worker interface needs none of this.
    void runWorker()
    {
        if (worker == nullptr)
            return;
        auto handle = lilv_instance_get_handle (instance);
        // A job may schedule further jobs; run until none is left.
        while (! jobs.empty())
        {
            // The job is moved out and popped before work() runs, so a job scheduled meanwhile can
            // be added to the queue without disturbing the one in progress.
            auto job = std::move (jobs.front());
            jobs.pop_front();
            worker->work (handle, &Impl::respond, this, (uint32_t) job.size(), job.data());
        }
        // A job scheduled from work_response is not run here; it waits in the queue for the next
        // call.
        while (! responses.empty())
        {
            auto response = std::move (responses.front());
            responses.pop_front();
            if (worker->work_response != nullptr)
                worker->work_response (handle, (uint32_t) response.size(), response.data());
        }
        // Optional in the interface, and called after the responses of this run, even if there
        // were none.
        if (worker->end_run != nullptr)
            worker->end_run (handle);
    }

    // One processing cycle on whatever audioIn holds; the result is in audioOut and in the output
    // control ports afterwards. numSamples must not exceed the block length the buffers were sized
    // for.
    void run (int numSamples)
    {
        prepareAtomPorts();
        lilv_instance_run (instance, (uint32_t) numSamples);
        runWorker();
    }

    // Runs whole blocks, so the length is rounded up: 12000 samples at a block length of 512 take
    // 24 blocks, or 12288 samples.
    void runSilence (int numSamples)
    {
        for (int ch = 0; ch < 2; ++ch)
            std::fill (audioIn[ch].begin(), audioIn[ch].end(), 0.0f);
        for (int done = 0; done < numSamples; done += blockLength)
            run (blockLength);
    }

    // Builds a sequence with one event at frame 0, a patch:Set object naming the property and the
    // new path, and marks it for the next run(). atomInBuffer must already have its size, since
    // the message takes its capacity from it.
    void forgePatchSet (const char* propertyUri, const std::string& path)
    {
        patchMessage.assign (atomInBuffer.size(), 0);
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &map);
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (patchMessage.data()),
                                   patchMessage.size() * sizeof (uint64_t));
        // The frames mark the open containers. They nest, so the object has to be popped before
        // the sequence around it.
        LV2_Atom_Forge_Frame sequenceFrame, objectFrame;
        lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &objectFrame, 0, urid (LV2_PATCH__Set));
        lv2_atom_forge_key (&forge, urid (LV2_PATCH__property));
        lv2_atom_forge_urid (&forge, urid (propertyUri));
        lv2_atom_forge_key (&forge, urid (LV2_PATCH__value));
        // The length excludes the terminating zero, which the forge adds itself.
        lv2_atom_forge_path (&forge, path.c_str(), (uint32_t) path.size());
        lv2_atom_forge_pop (&forge, &objectFrame);
        lv2_atom_forge_pop (&forge, &sequenceFrame);
        patchPending = true;
    }
};

// The first call loads the lilv world and so may take a while; later calls reuse it.
std::string LspHost::availability()
{
    if (world().plugin == nullptr)
        return std::string ("lilv does not find ") + pluginUri + " (Debian package lsp-plugins-lv2)";
    return {};
}

// The steps depend on each other: options before instantiation, ports before activation, and
// activation before the load. After an early return problem() gives the reason, and the destructor
// releases just what was reached.
LspHost::LspHost (const juce::AudioBuffer<float>& response, double sampleRate, int blockLength,
                  const juce::File& wavFile)
    : impl (std::make_unique<Impl>())
{
    auto& d = *impl;
    d.blockLength = blockLength;

    d.failure = availability();
    if (! d.failure.empty())
        return;
    if (! writeWav (wavFile, response, sampleRate))
    {
        d.failure = "could not write " + wavFile.getFullPathName().toStdString();
        return;
    }

    auto& w = world();
    const LilvPlugin* plugin = w.plugin;

    // The file parameter's URI, as the plug-in's TTL declares it.
    std::string fileParameter;
    {
        LilvNode* writable = lilv_new_uri (w.world, LV2_PATCH__writable);
        LilvNodes* parameters = lilv_plugin_get_value (plugin, writable); // loads the plug-in's TTL
        LILV_FOREACH (nodes, i, parameters)
        {
            const std::string uri = lilv_node_as_uri (lilv_nodes_get (parameters, i));
            // If several parameters end in ifn0, the last one listed is kept.
            if (uri.size() >= 4 && uri.compare (uri.size() - 4, 4, "ifn0") == 0)
                fileParameter = uri;
        }
        lilv_nodes_free (parameters);
        lilv_node_free (writable);
    }
    if (fileParameter.empty())
    {
        d.failure = "the plug-in's TTL has no patch:writable file parameter ending in ifn0";
        return;
    }

    // The options below point at these members, so they need their values before the plug-in is
    // instantiated and reads them.
    d.maxBlock = d.nominalBlock = blockLength;
    d.rate = (float) sampleRate;
    const LV2_URID intType = d.urid (LV2_ATOM__Int), floatType = d.urid (LV2_ATOM__Float);
    // The all-zero entry ends the list, as LV2 options have no separate count.
    d.options = {
        { LV2_OPTIONS_INSTANCE, 0, d.urid (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &d.minBlock },
        { LV2_OPTIONS_INSTANCE, 0, d.urid (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &d.maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, d.urid (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), intType,
          &d.nominalBlock },
        { LV2_OPTIONS_INSTANCE, 0, d.urid (LV2_PARAMETERS__sampleRate), sizeof (float), floatType, &d.rate },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    // Set here because the vector has its final storage only after the assignment; resizing
    // options later would leave this pointer dangling.
    d.optionsFeature.data = d.options.data();

    d.instance = lilv_plugin_instantiate (plugin, sampleRate, d.features);
    if (d.instance == nullptr)
    {
        d.failure = "lilv could not instantiate the plug-in";
        return;
    }
    // The TTL of lsp-plugins 1.2.5 names the file parameter <http://lsp-plug.in//ports#ifn0>,
    // while the plug-in maps <PLUGIN-URI/ports#ifn0> for it and only takes a patch:Set of
    // the URI it mapped: use that one when the plug-in mapped it.
    for (const auto& uri : uridTable().endingIn ("/ports#ifn0"))
        if (uri.rfind (pluginUri, 0) == 0)
            fileParameter = uri;

    // Null when the plug-in offers no worker interface, which runWorker() checks for.
    d.worker = static_cast<const LV2_Worker_Interface*> (lilv_instance_get_extension_data (d.instance,
                                                                                          LV2_WORKER__interface));

    // Ports: audio to the host's buffers, controls to values (defaults, then the settings
    // above), atom ports to sequence buffers.
    const uint32_t numPorts = lilv_plugin_get_num_ports (plugin);
    std::vector<float> minimum (numPorts), maximum (numPorts), defaults (numPorts);
    lilv_plugin_get_port_ranges_float (plugin, minimum.data(), maximum.data(), defaults.data());
    // Ports are connected to addresses inside these vectors, so none of them may be resized while
    // the instance lives.
    d.controls.assign (numPorts, 0.0f);
    for (int ch = 0; ch < 2; ++ch)
    {
        d.audioIn[ch].assign ((size_t) blockLength, 0.0f);
        d.audioOut[ch].assign ((size_t) blockLength, 0.0f);
    }
    d.atomInBuffer.assign (8192, 0);  // 64 KiB, above the TTL's rsz:minimumSize of 34304
    d.atomOutBuffer.assign (8192, 0); // 64 KiB, above 58880

    LilvNode* audioClass = lilv_new_uri (w.world, LV2_CORE__AudioPort);
    LilvNode* controlClass = lilv_new_uri (w.world, LV2_CORE__ControlPort);
    LilvNode* atomClass = lilv_new_uri (w.world, LV2_ATOM__AtomPort);
    LilvNode* inputClass = lilv_new_uri (w.world, LV2_CORE__InputPort);

    // Overrides looked up by port symbol, for input control ports. Inputs not listed here keep the
    // plug-in's own default.
    const std::unordered_map<std::string, float> settings = {
        { "enabled", 1.0f }, { "dry", 0.0f },  { "wet", 1.0f },  { "g_out", 1.0f }, { "fsel", 0.0f },
        { "ihc0", 0.0f },    { "itc0", 0.0f }, { "ifi0", 0.0f }, { "ifo0", 0.0f },  { "ils0", 0.0f },
        { "cs_l", 1.0f },    { "cs_r", 1.0f }, { "mk_l", 1.0f }, { "mk_r", 1.0f },  { "pd_l", 0.0f },
        { "pd_r", 0.0f },    { "wpp", 0.0f },  { "lcm", 0.0f },  { "hcm", 0.0f },
    };

    int audioInputs = 0, audioOutputs = 0;
    std::string unconnected;
    for (uint32_t index = 0; index < numPorts; ++index)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, index);
        const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
        const bool input = lilv_port_is_a (plugin, port, inputClass);
        // Stays null for a port type not handled below and for a third audio port in one
        // direction. Such ports are collected by name and make the constructor fail.
        void* location = nullptr;

        if (lilv_port_is_a (plugin, port, audioClass))
        {
            auto& buffers = input ? d.audioIn : d.audioOut;
            // Audio ports are assigned in index order: the first input gets channel 0, the second
            // channel 1, and the outputs likewise.
            int& count = input ? audioInputs : audioOutputs;
            if (count < 2)
                location = buffers[count++].data();
        }
        else if (lilv_port_is_a (plugin, port, controlClass))
        {
            // lilv reports a missing default as NaN, which must not reach the plug-in as a control
            // value.
            float value = std::isnan (defaults[index]) ? 0.0f : defaults[index];
            if (input)
            {
                const auto setting = settings.find (symbol);
                if (setting != settings.end())
                    value = setting->second;
            }
            d.controls[index] = value;
            // Input controls are read from here and output controls are written here, so status,
            // activity and latency can be read after a run without a further call.
            location = &d.controls[index];
            if (symbol == "ifs0")
                d.statusPort = (int) index;
            else if (symbol == "ca_l")
                d.activityLeft = (int) index;
            else if (symbol == "ca_r")
                d.activityRight = (int) index;
            else if (symbol == "out_latency")
                d.latencyPort = (int) index;
        }
        else if (lilv_port_is_a (plugin, port, atomClass))
        {
            location = input ? (void*) d.atomInBuffer.data() : (void*) d.atomOutBuffer.data();
        }

        if (location == nullptr)
            unconnected += " " + symbol;
        lilv_instance_connect_port (d.instance, index, location);
    }

    lilv_node_free (audioClass);
    lilv_node_free (controlClass);
    lilv_node_free (atomClass);
    lilv_node_free (inputClass);

    if (audioInputs != 2 || audioOutputs != 2 || d.statusPort < 0 || d.activityLeft < 0 || d.activityRight < 0)
    {
        d.failure = "the plug-in's ports are not the expected ones (audio in " + std::to_string (audioInputs)
                    + ", out " + std::to_string (audioOutputs) + ")";
        return;
    }
    if (! unconnected.empty())
    {
        d.failure = "ports left unconnected:" + unconnected;
        return;
    }

    // LV2 wants the ports connected before the plug-in runs. The flag lets the destructor pair
    // this call with a deactivate.
    lilv_instance_activate (d.instance);
    d.activated = true;

    // Load: send the path, then run blocks until the plug-in says the file is in and both
    // channels have their convolver.
    d.forgePatchSet (fileParameter.c_str(), wavFile.getFullPathName().toStdString());
    bool loaded = false;
    // Each pass runs exactly one block, the first of which delivers the path. The limit of 4000
    // blocks turns a load that does not finish into a failure instead of an endless loop.
    for (int block = 0; block < 4000 && ! loaded; ++block)
    {
        d.runSilence (blockLength);
        // The three ports must agree after the same block; the file status alone does not show
        // that the channels are active.
        loaded = d.controls[(size_t) d.statusPort] == 0.0f && d.controls[(size_t) d.activityLeft] == 1.0f
                 && d.controls[(size_t) d.activityRight] == 1.0f;
    }
    if (! loaded)
    {
        d.failure = "the plug-in did not load the file (load status "
                    + std::to_string (d.controls[(size_t) d.statusPort]) + ", channels active "
                    + std::to_string (d.controls[(size_t) d.activityLeft]) + "/"
                    + std::to_string (d.controls[(size_t) d.activityRight]) + ")";
        return;
    }

    // Let any fade that followed the switch end, with silence so the state stays clear.
    d.runSilence ((int) (0.25 * sampleRate));
}

// Deactivates before freeing, as LV2 requires. impl is destroyed after this body, so the buffers
// and features outlive the instance that points to them.
LspHost::~LspHost()
{
    if (impl->instance != nullptr)
    {
        if (impl->activated)
            lilv_instance_deactivate (impl->instance);
        lilv_instance_free (impl->instance);
    }
}

// Copies in and out because the ports stay bound to Impl's own buffers. Needs an empty problem(),
// two channels on both sides and no more samples than the constructor's block length, since
// nothing here checks them.
void LspHost::process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
{
    auto& d = *impl;
    const int n = input.getNumSamples();
    for (int ch = 0; ch < 2; ++ch)
        std::memcpy (d.audioIn[ch].data(), input.getReadPointer (ch), (size_t) n * sizeof (float));
    d.run (n);
    for (int ch = 0; ch < 2; ++ch)
        std::memcpy (output.getWritePointer (ch), d.audioOut[ch].data(), (size_t) n * sizeof (float));
}

std::string LspHost::problem() const
{
    return impl->failure;
}

// The value is the one the plug-in wrote during its latest run, cut to a whole number of samples;
// -1 means it has no such port.
int LspHost::reportedLatency() const
{
    return impl->latencyPort >= 0 ? (int) impl->controls[(size_t) impl->latencyPort] : -1;
}
