// A small LV2 host on lilv (and plain Xlib for the editor) that drives the plug-in's life
// cycle the way hosts do: scans, instances made and destroyed while the background work
// runs, many at once, activation cycles, states through lilv, the editor opened and closed
// while audio plays, an exit with instances alive. Exits non-zero when a check fails.
// Usage: lv2_life MODE [N]   (LV2_PATH names the folder holding the bundle)
#define _GNU_SOURCE
#include <dirent.h>
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/ui/ui.h>
#include <lv2/instance-access/instance-access.h>
#include <dlfcn.h>
#include <X11/Xlib.h>

// The plug-in's URI does three jobs: world_open looks the plug-in up by it, ui_open passes it to
// the editor, and prepare_atoms puts it before each parameter name to form the property's URI.
static const char* URI = "https://tarnwell-audio-plugins.invalid/plugins/Duzuvez_AvuzezavUva";

// ---- URID map ------------------------------------------------------------------------
static char* uris[4096];
// Number of entries in use in uris. A URI's id is its index plus one, so the first one mapped gets
// 1 and 0 stays free, which LV2 reserves for "no URID".
static int nuris = 0;
// Makes the search and the append in map_uri one step. In "many" the runner threads map URIs at
// the same time, and without the lock one URI could end up with two ids.
static pthread_mutex_t urimtx = PTHREAD_MUTEX_INITIALIZER;
// Searches the table from the start and appends on a miss, so the same text gives the same id for
// the whole process, across instances and worlds. Entries are not removed.
static LV2_URID map_uri (LV2_URID_Map_Handle h, const char* uri)
{
    (void) h;
    pthread_mutex_lock (&urimtx);
    for (int i = 0; i < nuris; ++i)
        if (! strcmp (uris[i], uri)) { pthread_mutex_unlock (&urimtx); return (LV2_URID) i + 1; }
    // A copy is needed because the caller's text may not last: prepare_atoms passes a buffer on
    // its stack and overwrites it for the next parameter.
    uris[nuris] = strdup (uri);
    LV2_URID r = (LV2_URID) ++nuris;
    pthread_mutex_unlock (&urimtx);
    return r;
}
// The reverse of map_uri: with three URIs mapped, 3 gives uris[2], while 0 and 4 give NULL. The
// string returned belongs to the table.
static const char* unmap_uri (LV2_URID_Unmap_Handle h, LV2_URID u)
{
    (void) h;
    return (u >= 1 && (int) u <= nuris) ? uris[u - 1] : NULL;
}
// The handle is NULL because the table is global. For the same reason the host's own code can call
// map_uri directly with NULL and get the ids the plug-in gets.
static LV2_URID_Map map = { NULL, map_uri };
static LV2_URID_Unmap unmap = { NULL, unmap_uri };

// ---- process facts -------------------------------------------------------------------
// The entries of a folder of /proc/self, not counting . and ..
static int count_entries (const char* path)
{
    int n = 0;
    DIR* d = opendir (path);
    // A folder that cannot be opened counts as empty.
    if (d == NULL) return 0;
    struct dirent* e;
    while ((e = readdir (d)) != NULL)
        if (e->d_name[0] != '.') ++n;
    closedir (d);
    return n;
}
// Linux keeps one entry in this folder per live thread, so the count includes threads the plug-in
// or a library started, not just those made here.
static int count_threads (void) { return count_entries ("/proc/self/task"); }
static long rss_kb (void)
{
    long pages = 0, res = 0;
    FILE* f = fopen ("/proc/self/statm", "r");
    // The second number in statm is the resident size in pages. With 4096-byte pages each counts
    // as 4 kB, so 2560 pages give 10240 kB.
    if (fscanf (f, "%ld %ld", &pages, &res) != 2) res = 0;
    fclose (f);
    return res * (sysconf (_SC_PAGESIZE) / 1024);
}
static int count_fds (void) { return count_entries ("/proc/self/fd") - 1; } // less the one reading it
// Looks for the library's file name among the process's mappings, which shows whether it was
// really unloaded once its users were gone. The modes print the answer but do not fail on it.
static int lib_mapped (void)
{
    FILE* f = fopen ("/proc/self/maps", "r");
    char line[4096];
    int found = 0;
    while (fgets (line, sizeof line, f))
        if (strstr (line, "libDuzuvez_AvuzezavUva")) found = 1;
    fclose (f);
    return found;
}

// ---- an instance ---------------------------------------------------------------------
#define MAXBLOCK 1024
// Size in bytes of each atom buffer. The plug-in is told the same number through seqsize and the
// sequenceSize option, so the two must change together.
#define ATOMCAP 65536
// One instance together with the memory behind its ports. The plug-in holds pointers into this
// struct from host_new on, so it must not be moved or copied, and must outlive the instance.
typedef struct
{
    LilvInstance* inst;
    float in[2][MAXBLOCK], out[2][MAXBLOCK];
    float latency, freewheel, enabled;
    // The union puts a sequence header at the start of a raw buffer, so the same memory is typed
    // for the header and large enough for the events after it.
    union { LV2_Atom_Sequence seq; uint8_t bytes[ATOMCAP]; } ain, aout;
    double rate;
} Host;

// Both are set by world_open. The plugin pointer belongs to the world, so it is invalid after
// lilv_world_free until world_open runs again.
static LilvWorld* world;
static const LilvPlugin* plugin;
// The options carry pointers to these values, not the values themselves, so they are static rather
// than local to host_new.
static int32_t maxblock = MAXBLOCK, minblock = 1, seqsize = ATOMCAP;
static float opt_rate;
static LV2_Options_Option options[5];
static LV2_Feature f_map = { LV2_URID__map, &map }, f_unmap = { LV2_URID__unmap, &unmap };
static LV2_Feature f_opts = { LV2_OPTIONS__options, options };
static LV2_Feature f_bounded = { LV2_BUF_SIZE__boundedBlockLength, NULL };
static const LV2_Feature* features[] = { &f_map, &f_unmap, &f_opts, &f_bounded, NULL };

// lilv_world_load_all finds bundles through LV2_PATH. A missing plug-in ends the process with
// status 2, so callers can use plugin without a check.
static void world_open (void)
{
    world = lilv_world_new();
    lilv_world_load_all (world);
    LilvNode* uri = lilv_new_uri (world, URI);
    plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
    lilv_node_free (uri);
    if (! plugin) { fprintf (stderr, "plug-in not found (LV2_PATH?)\n"); exit (2); }
}

// Makes an instance and connects all nine ports, but does not activate it; that is left to the
// caller. world_open must have run first. A failed instantiation ends the process with status 3.
static Host* host_new (double rate)
{
    // One variable serves every instance, so it has to be set before each instantiation for the
    // option to agree with the rate passed to lilv.
    opt_rate = (float) rate;
    LV2_URID i32 = map_uri (NULL, LV2_ATOM__Int), f32 = map_uri (NULL, LV2_ATOM__Float);
    options[0] = (LV2_Options_Option) { LV2_OPTIONS_INSTANCE, 0, map_uri (NULL, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), i32, &maxblock };
    options[1] = (LV2_Options_Option) { LV2_OPTIONS_INSTANCE, 0, map_uri (NULL, LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), i32, &minblock };
    options[2] = (LV2_Options_Option) { LV2_OPTIONS_INSTANCE, 0, map_uri (NULL, LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), i32, &seqsize };
    options[3] = (LV2_Options_Option) { LV2_OPTIONS_INSTANCE, 0, map_uri (NULL, "http://lv2plug.in/ns/ext/parameters#sampleRate"), sizeof (float), f32, &opt_rate };
    // The entry with key 0 and a NULL value ends the list, which carries no length of its own.
    options[4] = (LV2_Options_Option) { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, NULL };

    // Zeroed memory makes the audio buffers start silent and leaves latency and freewheel at 0.
    Host* h = calloc (1, sizeof *h);
    h->rate = rate;
    h->inst = lilv_plugin_instantiate (plugin, rate, features);
    if (! h->inst) { fprintf (stderr, "instantiate failed\n"); exit (3); }
    // calloc left this at 0, and port 8 reads it, so it is raised to 1 before the first run.
    h->enabled = 1.0f;
    // The port numbers are fixed here instead of being looked up by symbol, so they must follow
    // the plug-in's own port order: audio in, audio out, atom in, atom out, then the three single
    // floats.
    lilv_instance_connect_port (h->inst, 0, h->in[0]);
    lilv_instance_connect_port (h->inst, 1, h->in[1]);
    lilv_instance_connect_port (h->inst, 2, h->out[0]);
    lilv_instance_connect_port (h->inst, 3, h->out[1]);
    lilv_instance_connect_port (h->inst, 4, &h->ain);
    lilv_instance_connect_port (h->inst, 5, &h->aout);
    lilv_instance_connect_port (h->inst, 6, &h->latency);
    lilv_instance_connect_port (h->inst, 7, &h->freewheel);
    lilv_instance_connect_port (h->inst, 8, &h->enabled);
    return h;
}

// The instance goes first, since its ports point into h. A thread running h must have been joined
// before this call.
static void host_free (Host* h)
{
    lilv_instance_free (h->inst);
    free (h);
}

// Parameter changes to send with the next block: (symbol, value in the port's range).
typedef struct { const char* name; float value; } Set;

// Rebuilds the input sequence from scratch and resets the output one, so it is needed before every
// run. Each Set becomes a patch:Set object at frame 0; with nsets 0 the sequence is empty but
// still valid.
static void prepare_atoms (Host* h, const Set* sets, int nsets)
{
    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &map);
    lv2_atom_forge_set_buffer (&forge, h->ain.bytes, sizeof h->ain);
    LV2_Atom_Forge_Frame seq;
    lv2_atom_forge_sequence_head (&forge, &seq, 0);
    char iri[512];
    for (int i = 0; i < nsets; ++i)
    {
        // For "balance" this gives the plug-in's URI followed by ":balance", which is the property
        // the object names.
        snprintf (iri, sizeof iri, "%s:%s", URI, sets[i].name);
        LV2_Atom_Forge_Frame obj;
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &obj, 0, map_uri (NULL, LV2_PATCH__Set));
        lv2_atom_forge_key (&forge, map_uri (NULL, LV2_PATCH__property));
        lv2_atom_forge_urid (&forge, map_uri (NULL, iri));
        lv2_atom_forge_key (&forge, map_uri (NULL, LV2_PATCH__value));
        lv2_atom_forge_float (&forge, sets[i].value);
        // Closes this object. Without it, the next event would be counted into this object's size
        // instead of following it in the sequence.
        lv2_atom_forge_pop (&forge, &obj);
    }
    lv2_atom_forge_pop (&forge, &seq);
    // By LV2 convention an output port holds its free space before the run: a Chunk of 65536 less
    // the 8-byte atom header, 65528 bytes. The plug-in overwrites size and type with its result,
    // so both are set again for each block.
    h->aout.seq.atom.size = ATOMCAP - sizeof (LV2_Atom);
    h->aout.seq.atom.type = map_uri (NULL, LV2_ATOM__Chunk);
}

static unsigned noise = 12345;
// Fills both inputs with the same noise, prepares the atoms and runs one block. frames must not
// exceed MAXBLOCK, the length of the buffers; 0 leaves the audio alone but still passes the atoms
// and calls the plug-in.
static void host_run (Host* h, uint32_t frames, const Set* sets, int nsets)
{
    for (uint32_t i = 0; i < frames; ++i)
    {
        noise = noise * 1103515245u + 12345u;
        // Sixteen bits of the generator become a sample from -0.1 up to just under 0.1: 0 gives
        // -0.1 and 32768 gives 0.
        h->in[0][i] = h->in[1][i] = ((float) ((noise >> 9) & 0xffff) / 65536.0f - 0.5f) * 0.2f;
    }
    prepare_atoms (h, sets, nsets);
    lilv_instance_run (h->inst, frames);
}

// Unlike host_run, this takes the seed by value, so two hosts given the same seed get identical
// input. It only fills the buffers; the caller prepares the atoms and runs.
static void fill_same (Host* h, uint32_t frames, unsigned seed)
{
    for (uint32_t i = 0; i < frames; ++i)
    {
        seed = seed * 1103515245u + 12345u;
        h->in[0][i] = h->in[1][i] = ((float) ((seed >> 9) & 0xffff) / 65536.0f - 0.5f) * 0.2f;
    }
}

// An unset variable gives def, but one set to text that is not a number gives 0, as atoi does.
static int env_int (const char* name, int def)
{
    const char* v = getenv (name);
    return v ? atoi (v) : def;
}

// ---- state ---------------------------------------------------------------------------
static const void* get_port_value (const char* sym, void* ud, uint32_t* size, uint32_t* type)
{
    (void) sym; (void) ud; *size = 0; *type = 0;
    // With NULL lilv records no port value, so the saved text rests on what the instance itself
    // stores.
    return NULL;
}
static void set_port_value (const char* sym, void* ud, const void* value, uint32_t size, uint32_t type)
{
    (void) sym; (void) ud; (void) value; (void) size; (void) type;
}

// The state gets the same URI each time, so texts from two instances can be compared with strcmp.
// The four folders are passed only when with_paths is not 0. The caller frees the string.
static char* state_string (Host* h, int with_paths)
{
    LilvState* st = lilv_state_new_from_instance (plugin, h->inst, &map, with_paths ? "/tmp/life/st-scratch" : NULL,
                                                  with_paths ? "/tmp/life/st-copy" : NULL,
                                                  with_paths ? "/tmp/life/st-link" : NULL,
                                                  with_paths ? "/tmp/life/st-save" : NULL,
                                                  get_port_value, NULL, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, NULL);
    char* s = lilv_state_to_string (world, &map, &unmap, st, "urn:life:state", NULL);
    lilv_state_free (st);
    return s;
}

// Parses with the same URID map the instance was given, so the ids in the state mean the same to
// both. Text that does not parse ends the process with status 4.
static void state_restore (Host* h, const char* text)
{
    LilvState* st = lilv_state_new_from_string (world, &map, text);
    if (! st) { fprintf (stderr, "state does not parse\n"); exit (4); }
    lilv_state_restore (st, h->inst, set_port_value, NULL, 0, NULL);
    lilv_state_free (st);
}


// ---- UI ------------------------------------------------------------------------------
static volatile int audio_on = 1;
// Plays until audio_on is cleared. Whoever clears it must join this thread before freeing the
// host. A block of 256 frames lasts about 5.3 ms at 48000, so a pause of 2 ms runs ahead of real
// time.
static void* audio_loop (void* arg)
{
    Host* h = arg;
    while (audio_on)
    {
        host_run (h, 256, NULL, 0);
        usleep (2000);
    }
    return NULL;
}
static void ui_write (LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t protocol, const void* buf)
{
    (void) c; (void) port; (void) size; (void) protocol; (void) buf;
}
// Reports success without resizing anything, so the parent window keeps its size whatever the
// editor asks for.
static int ui_resize_fn (LV2UI_Feature_Handle h, int w, int hh) { (void) h; (void) w; (void) hh; return 0; }

// An open editor. lib must stay loaded until cleanup has returned, as desc, handle and idle all
// lead into its code. idle is NULL when the editor offers no idle interface.
typedef struct { void* lib; const LV2UI_Descriptor* desc; LV2UI_Handle handle; const LV2UI_Idle_Interface* idle; } UI;

// Loads the library directly with dlopen instead of through lilv. This handle is a reference of
// its own, so the code stays mapped while the editor is open even if the instance is freed first,
// as "ui-after" does.
static UI ui_open (Host* h, unsigned long parent)
{
    UI u = { 0 };
    char path[1024];
    snprintf (path, sizeof path, "%s/Duzuvez_AvuzezavUva.lv2/libDuzuvez_AvuzezavUva.so", getenv ("LV2_PATH"));
    u.lib = dlopen (path, RTLD_NOW | RTLD_LOCAL);
    if (! u.lib) { fprintf (stderr, "dlopen: %s\n", dlerror()); exit (5); }
    const LV2UI_Descriptor* (*get) (uint32_t) = (const LV2UI_Descriptor* (*) (uint32_t)) dlsym (u.lib, "lv2ui_descriptor");
    u.desc = get (0);
    // Static, so that a pointer the editor keeps to it stays valid after ui_open returns.
    static LV2UI_Resize resize = { NULL, ui_resize_fn };
    // The window's number itself travels in the data pointer; it is not the address of a variable.
    LV2_Feature f_parent = { LV2_UI__parent, (void*) parent };
    // Gives the editor the very instance that the audio thread is running, so both work on one
    // object at the same time.
    LV2_Feature f_inst = { LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (h->inst) };
    LV2_Feature f_idle = { LV2_UI__idleInterface, NULL };
    LV2_Feature f_resize = { LV2_UI__resize, &resize };
    const LV2_Feature* fs[] = { &f_map, &f_unmap, &f_parent, &f_inst, &f_idle, &f_resize, NULL };
    LV2UI_Widget widget = NULL;
    char bundle[1100];
    snprintf (bundle, sizeof bundle, "%s/Duzuvez_AvuzezavUva.lv2/", getenv ("LV2_PATH"));
    u.handle = u.desc->instantiate (u.desc, URI, bundle, ui_write, NULL, &widget, fs);
    if (! u.handle) { fprintf (stderr, "UI instantiate failed\n"); exit (6); }
    u.idle = u.desc->extension_data (LV2_UI__idleInterface);
    return u;
}
// Stands in for a host's event loop with a call about every 10 ms, so 30 times is at least 0.3 s.
// Without an idle interface it only waits.
static void ui_idle (UI* u, int times)
{
    for (int i = 0; i < times; ++i)
    {
        if (u->idle) u->idle->idle (u->handle);
        usleep (10000);
    }
}
static void ui_close (UI* u)
{
    // cleanup runs code from the library, so it must come before dlclose.
    u->desc->cleanup (u->handle);
    dlclose (u->lib);
}

// ---- modes ---------------------------------------------------------------------------
static void* runner (void* arg)
{
    Host* h = arg;
    // The count is read once, before the loop. The default of 200 blocks is 51200 frames, about
    // 1.07 s of audio at 48000, run without pauses.
    for (int b = 0, e = env_int ("RUNBLOCKS", 200); b < e; ++b)
        host_run (h, 256, NULL, 0);
    return NULL;
}

// Runs one mode, then compares the number of threads with that at the start. N is the number of
// rounds or instances, except in "state", where it is a switch. Setup failures leave with their
// own codes from 2 to 7; a failed check gives 1.
int main (int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "cycle";
    int n = argc > 2 ? atoi (argv[2]) : 20;
    setvbuf (stdout, NULL, _IOLBF, 0);
    // Must be read before any plug-in code is loaded, since the check at the end measures against
    // it.
    const int threads0 = count_threads();
    int status = 0;

    if (! strcmp (mode, "scan"))
    {
        // A scanner: load, instantiate, ask for the descriptor's extension data, free, unload.
        for (int i = 0; i < n; ++i)
        {
            // The world is opened and freed inside the loop, so each round repeats the discovery
            // of bundles as well as the instance.
            world_open();
            Host* h = host_new (48000);
            (void) lilv_instance_get_extension_data (h->inst, LV2_STATE__interface);
            host_free (h);
            lilv_world_free (world);
            // The first and last rounds are enough to show growth in threads, memory or file
            // descriptors.
            if (i == 0 || i == n - 1)
                fprintf (stderr, "scan %d: threads %d rss %ld kB fds %d mapped %d\n", i, count_threads(), rss_kb(), count_fds(), lib_mapped());
        }
    }
    else if (! strcmp (mode, "cycle"))
    {
        // Instantiate, run a few blocks so the background work starts, destroy at once.
        world_open();
        for (int i = 0; i < n; ++i)
        {
            // Even rounds use 96000 and odd rounds 44100, so neighbouring instances never share a
            // rate.
            Host* h = host_new (i % 2 ? 44100 : 96000);
            lilv_instance_activate (h->inst);
            for (int b = 0; b < env_int ("BLOCKS", 3); ++b)
                host_run (h, 256, NULL, 0);
            lilv_instance_deactivate (h->inst);
            host_free (h);
            if (i == 0 || i == n - 1 || i % 50 == 0)
                fprintf (stderr, "cycle %d: threads %d rss %ld kB fds %d mapped %d\n", i, count_threads(), rss_kb(), count_fds(), lib_mapped());
        }
        lilv_world_free (world);
    }
    else if (! strcmp (mode, "many"))
    {
        // n instances at once in one process, run from n threads, freed in a mixed order.
        world_open();
        Host** hs = calloc ((size_t) n, sizeof *hs);
        for (int i = 0; i < n; ++i)
        {
            // All instances exist before the first thread starts, so they are truly alive
            // together.
            hs[i] = host_new (48000);
            lilv_instance_activate (hs[i]->inst);
        }
        pthread_t* t = calloc ((size_t) n, sizeof *t);
        for (int i = 0; i < n; ++i)
            pthread_create (&t[i], NULL, runner, hs[i]);
        // Every runner must be done before the frees below, as each one uses its host to the end.
        for (int i = 0; i < n; ++i)
            pthread_join (t[i], NULL);
        fprintf (stderr, "many: %d alive, threads %d rss %ld kB\n", n, count_threads(), rss_kb());
        // With n = 5 the order is 0, 2, 4, then 1, 3, so instances go while older and newer ones
        // still live.
        for (int i = 0; i < n; i += 2) host_free (hs[i]);
        for (int i = 1; i < n; i += 2) host_free (hs[i]);
        fprintf (stderr, "many: all freed, threads %d mapped %d\n", count_threads(), lib_mapped());
        lilv_world_free (world);
    }
    else if (! strcmp (mode, "activate"))
    {
        // activate/run/deactivate cycles of one instance, 0-frame runs, blocks of every size.
        world_open();
        Host* h = host_new (48000);
        for (int i = 0; i < n; ++i)
        {
            lilv_instance_activate (h->inst);
            host_run (h, 0, NULL, 0);
            // The size stays within 1 to 1024: cycle 27 gives 1000 and cycle 28 wraps round to 13.
            // As 37 and 1024 share no factor, 1024 cycles meet each size once; the default 20 meet
            // 20 sizes.
            host_run (h, (uint32_t) (1 + (i * 37) % MAXBLOCK), NULL, 0);
            host_run (h, 0, NULL, 0);
            lilv_instance_deactivate (h->inst);
        }
        for (int b = 0; b < 100; ++b) host_run (h, 512, NULL, 0);
        float peak = 0;
        // Each run overwrites the output, so this measures only the last of the 100 blocks. Input
        // reaches 0.1, so a peak under 0.001 counts as silence and fails.
        for (int i = 0; i < 512; ++i) peak = fmaxf (peak, fabsf (h->out[0][i]));
        fprintf (stderr, "activate: after %d cycles out peak %g\n", n, peak);
        if (peak < 1e-3)
            status = 1;
        host_free (h);
        lilv_world_free (world);
    }
    else if (! strcmp (mode, "state"))
    {
        // Settings sent as a host sends them, saved, restored into a fresh instance (with and
        // without a mapPath feature), saved again and heard.
        int with_paths = n;
        world_open();
        Host* a = host_new (48000);
        lilv_instance_activate (a->inst);
        for (int b = 0; b < 5; ++b) host_run (a, 256, NULL, 0);
        const Set sets[] = { { "mic1_position", 0.5f }, { "mic2_distance", 1.0f }, { "balance", 0.65f },
                             { "solo2_is_selected", 1.0f }, { "mic2_centre_45", 0.0f }, { "eco_mode", 1.0f } };
        // The 6 must match the number of entries in sets.
        host_run (a, 256, sets, 6);
        for (int b = 0; b < 50; ++b) host_run (a, 256, NULL, 0);
        // N acts as the switch here: 0 leaves the folders out, while the default 20 passes them.
        char* s1 = state_string (a, with_paths);
        Host* b = host_new (48000);
        lilv_instance_activate (b->inst);
        for (int k = 0; k < 5; ++k) host_run (b, 256, NULL, 0);
        state_restore (b, s1);
        for (int k = 0; k < 50; ++k) host_run (b, 256, NULL, 0);
        char* s2 = state_string (b, with_paths);
        printf ("%s", s1);
        fprintf (stderr, "state: resaved %s\n", strcmp (s1, s2) == 0 ? "identical" : "DIFFERENT");
        if (strcmp (s1, s2)) printf ("---- resaved\n%s", s2);
        // Same input into both: the restored instance must sound as the original.
        double diff = 0, level = 0;
        for (int k = 0; k < 40; ++k)
        {
            fill_same (a, 256, (unsigned) k * 7 + 1);
            fill_same (b, 256, (unsigned) k * 7 + 1);
            // host_run is not used here because it would overwrite the matched input with its own
            // noise.
            prepare_atoms (a, NULL, 0); prepare_atoms (b, NULL, 0);
            lilv_instance_run (a->inst, 256);
            lilv_instance_run (b->inst, 256);
            // The first 20 blocks, 5120 frames, are left out: the two instances were fed different
            // noise before, and its remains must die away first.
            if (k >= 20)
                for (int i = 0; i < 256; ++i)
                {
                    diff = fmax (diff, fabs (a->out[0][i] - b->out[0][i]));
                    // The level is kept so that two silent outputs, which differ by 0, do not
                    // pass.
                    level = fmax (level, fabs (a->out[0][i]));
                }
        }
        fprintf (stderr, "state: output level %g, largest difference %g\n", level, diff);
        // The earlier blocks differ, and a tail of them may remain at the noise floor.
        if (strcmp (s1, s2) != 0 || level < 1e-3 || diff > 1e-6)
            status = 1;
        free (s1); free (s2);
        host_free (a); host_free (b);
        lilv_world_free (world);
    }
    else if (! strcmp (mode, "exit"))
    {
        // A careless host: instances alive (one still running on another thread), exit.
        world_open();
        for (int i = 0; i < n; ++i)
        {
            Host* h = host_new (48000);
            lilv_instance_activate (h->inst);
            for (int b = 0; b < 4; ++b) host_run (h, 256, NULL, 0);
        }
        if (env_int ("RUNNING", 0))
        {
            Host* h = host_new (44100);
            pthread_t t;
            pthread_create (&t, NULL, runner, h);
            // Gives the thread 20 ms to get going, so that the exit happens during its run.
            usleep (20000);
        }
        // n does not include the extra instance made when RUNNING is set.
        fprintf (stderr, "exit: leaving with %d instances, threads %d\n", n, count_threads());
        // Leaves from inside the mode, so the thread check at the end is skipped. Trouble during
        // the exit shows as a crash or a hang, not through status.
        exit (0);
    }

    else if (! strcmp (mode, "ui") || ! strcmp (mode, "ui-after"))
    {
        // The editor opened and closed again and again while audio runs; in "ui-after" the
        // instance goes first, then the UI (the wrong order, as a careless host does).
        Display* dpy = XOpenDisplay (NULL);
        if (! dpy) { fprintf (stderr, "no display\n"); return 7; }
        // Xlib's default error handler stays, as in a host of plain Xlib: an X error ends the process.
        Window parent = XCreateSimpleWindow (dpy, DefaultRootWindow (dpy), 0, 0, 600, 400, 0, 0, 0);
        XMapWindow (dpy, parent);
        // Xlib queues requests, so without a flush the window might not exist yet for an editor
        // that uses a connection of its own.
        XFlush (dpy);
        world_open();
        for (int i = 0; i < n; ++i)
        {
            Host* h = host_new (48000);
            lilv_instance_activate (h->inst);
            // The round before left this at 0; it must be set before the thread starts, or the
            // loop could end at once.
            audio_on = 1;
            pthread_t t;
            pthread_create (&t, NULL, audio_loop, h);
            for (int k = 0; k < env_int ("UIS", 3); ++k)
            {
                UI u = ui_open (h, parent);
                ui_idle (&u, env_int ("IDLES", 30));
                if (! strcmp (mode, "ui-after") && k == env_int ("UIS", 3) - 1)
                {
                    // Even in the wrong order, audio is stopped and joined before the instance is
                    // freed, so only the editor outlives it.
                    audio_on = 0;
                    pthread_join (t, NULL);
                    host_free (h);
                    // Tells the code after the loop that this host is already gone, so it is not
                    // stopped and freed twice.
                    h = NULL;
                    ui_close (&u);
                    break;
                }
                ui_close (&u);
            }
            if (h)
            {
                audio_on = 0;
                pthread_join (t, NULL);
                lilv_instance_deactivate (h->inst);
                host_free (h);
            }
            // Takes the window's events off the queue, which would otherwise grow from round to
            // round.
            while (XPending (dpy)) { XEvent e; XNextEvent (dpy, &e); }
            fprintf (stderr, "ui %d: threads %d rss %ld kB fds %d\n", i, count_threads(), rss_kb(), count_fds());
        }
        lilv_world_free (world);
        XCloseDisplay (dpy);
    }
    else
    {
        fprintf (stderr, "unknown mode\n");
        return 1;
    }

    // Every instance gone: no thread of the plug-in may be left.
    if (count_threads() != threads0)
        status = 1;
    // Whether the library is still mapped is only reported; it does not change status.
    fprintf (stderr, "%s: done, threads %d (at start %d), mapped %d\n", mode, count_threads(), threads0, lib_mapped());
    return status;
}
