/* A control device of the tests' own with the elements a card's mixer has and the plugins
 * of the test server do not: an ALSA external control plugin (alsa-lib's snd_ctl_ext),
 * loaded by the tests' configuration as ctl type "mmtest_choices".
 *
 *   "Capture Source"  Mic, Line, CD: alsa-lib's simple mixer shows it as capture switches
 *                     of one exclusive group, one element per item
 *   "Input Source"    Front Mic, Rear Mic: a capture enumeration of the simple mixer
 *   "Channel Mode"    2ch, 4ch, 6ch: an enumeration of no direction
 *   "Capture Volume", "Capture Switch"  stereo: the simple element "Capture", a card's
 *                     recording level and switch
 *   "Mic Capture Volume"  mono: the item Mic's own level (the same simple element "Mic")
 *   "Front Mic Boost Capture Volume"  mono: a level of the item Front Mic of its own name
 *   "Digital Capture Volume"  stereo: a capture level that is no item's
 *   "Input Source" 1, "Capture Volume" 1  a second converter's choice and level (index 1),
 *                     as a card with two capture devices has them
 *
 * Every element's values are kept in the file the configuration's "state" names, on one
 * line, element after element and channel after channel, so that a test sees what reached
 * the elements themselves. A write that changes an element is an event to the handle, as a
 * card's control device tells every handle (alsa-lib then reads the element again, and the
 * other items of the group).
 */
#define _GNU_SOURCE /* pipe2 */
#include <alsa/asoundlib.h>
#include <alsa/control_external.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define ELEMENTS 10
#define VALUES 14 /* the channels of every element */

static const struct {
    const char* name;
    unsigned int index;
    int type;
    unsigned int channels;
    unsigned int count; /* items of an enumeration, else the maximum (0 to count) */
    const char* items[3];
} elements[ELEMENTS] = {
    {"Capture Source", 0, SND_CTL_ELEM_TYPE_ENUMERATED, 1, 3, {"Mic", "Line", "CD"}},
    {"Input Source", 0, SND_CTL_ELEM_TYPE_ENUMERATED, 1, 2, {"Front Mic", "Rear Mic"}},
    {"Channel Mode", 0, SND_CTL_ELEM_TYPE_ENUMERATED, 1, 3, {"2ch", "4ch", "6ch"}},
    {"Capture Volume", 0, SND_CTL_ELEM_TYPE_INTEGER, 2, 31, {0}},
    {"Capture Switch", 0, SND_CTL_ELEM_TYPE_BOOLEAN, 2, 1, {0}},
    {"Mic Capture Volume", 0, SND_CTL_ELEM_TYPE_INTEGER, 1, 15, {0}},
    {"Front Mic Boost Capture Volume", 0, SND_CTL_ELEM_TYPE_INTEGER, 1, 3, {0}},
    {"Digital Capture Volume", 0, SND_CTL_ELEM_TYPE_INTEGER, 2, 63, {0}},
    {"Input Source", 1, SND_CTL_ELEM_TYPE_ENUMERATED, 1, 2, {"Front Mic", "Rear Mic"}},
    {"Capture Volume", 1, SND_CTL_ELEM_TYPE_INTEGER, 2, 31, {0}},
};

struct choices {
    snd_ctl_ext_t ext;
    char* state;
    int events[2];        /* a byte in the pipe for each change not yet read */
    unsigned int changed; /* the elements changed since last read, a bit each */
};

/* Where element `key`'s first channel is in the state. */
static unsigned int first_value(snd_ctl_ext_key_t key) {
    unsigned int at = 0;
    for (unsigned int i = 0; i < key; ++i) at += elements[i].channels;
    return at;
}

/* A value beyond its element's range, or missing, reads as 0. */
static void read_state(struct choices* c, unsigned int values[VALUES]) {
    memset(values, 0, VALUES * sizeof values[0]);
    FILE* f = fopen(c->state, "r");
    if (!f) return;
    for (unsigned int key = 0, at = 0; key < ELEMENTS; ++key) {
        unsigned int limit = elements[key].type == SND_CTL_ELEM_TYPE_ENUMERATED
                                 ? elements[key].count - 1
                                 : elements[key].count;
        for (unsigned int ch = 0; ch < elements[key].channels; ++ch, ++at)
            if (fscanf(f, "%u", &values[at]) != 1 || values[at] > limit) values[at] = 0;
    }
    fclose(f);
}

static int write_state(struct choices* c, const unsigned int values[VALUES]) {
    FILE* f = fopen(c->state, "w");
    if (!f) return -errno;
    for (unsigned int at = 0; at < VALUES; ++at)
        fprintf(f, at + 1 < VALUES ? "%u " : "%u\n", values[at]);
    return fclose(f) == 0 ? 0 : -EIO;
}

static void choices_close(snd_ctl_ext_t* ext) {
    struct choices* c = ext->private_data;
    close(c->events[0]);
    close(c->events[1]);
    free(c->state);
    free(c);
}

static int elem_count(snd_ctl_ext_t* ext) {
    (void)ext;
    return ELEMENTS;
}

static int elem_list(snd_ctl_ext_t* ext, unsigned int offset, snd_ctl_elem_id_t* id) {
    (void)ext;
    if (offset >= ELEMENTS) return -EINVAL;
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, elements[offset].name);
    snd_ctl_elem_id_set_index(id, elements[offset].index);
    return 0;
}

static snd_ctl_ext_key_t find_elem(snd_ctl_ext_t* ext, const snd_ctl_elem_id_t* id) {
    (void)ext;
    const char* name = snd_ctl_elem_id_get_name(id);
    unsigned int index = snd_ctl_elem_id_get_index(id);
    for (unsigned int i = 0; i < ELEMENTS; ++i)
        if (strcmp(name, elements[i].name) == 0 && index == elements[i].index) return i;
    return SND_CTL_EXT_KEY_NOT_FOUND;
}

static int get_attribute(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, int* type, unsigned int* acc,
                         unsigned int* count) {
    (void)ext;
    *type = elements[key].type;
    *acc = SND_CTL_EXT_ACCESS_READWRITE;
    *count = elements[key].channels;
    return 0;
}

static int get_integer_info(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* imin, long* imax,
                            long* istep) {
    (void)ext;
    *imin = 0;
    *imax = elements[key].count;
    *istep = 1;
    return 0;
}

static int get_enumerated_info(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int* items) {
    (void)ext;
    *items = elements[key].count;
    return 0;
}

static int get_enumerated_name(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int item,
                               char* name, size_t name_max_len) {
    (void)ext;
    if (item >= elements[key].count) return -EINVAL;
    snprintf(name, name_max_len, "%s", elements[key].items[item]);
    return 0;
}

static int read_values(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* integers,
                       unsigned int* items) {
    unsigned int values[VALUES];
    read_state(ext->private_data, values);
    for (unsigned int ch = 0, at = first_value(key); ch < elements[key].channels; ++ch, ++at)
        if (integers)
            integers[ch] = values[at];
        else
            items[ch] = values[at];
    return 0;
}

/* Writes element `key`'s channels; 1 when that changed it. */
static int write_values(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, const long* integers,
                        const unsigned int* items) {
    struct choices* c = ext->private_data;
    unsigned int values[VALUES];
    read_state(c, values);
    int changed = 0;
    for (unsigned int ch = 0, at = first_value(key); ch < elements[key].channels; ++ch, ++at) {
        long v = integers ? integers[ch] : (long)items[ch];
        long limit = elements[key].type == SND_CTL_ELEM_TYPE_ENUMERATED ? elements[key].count - 1
                                                                        : elements[key].count;
        if (v < 0 || v > limit) return -EINVAL;
        changed |= values[at] != (unsigned int)v;
        values[at] = (unsigned int)v;
    }
    int rc = write_state(c, values);
    if (rc < 0) return rc;
    if (changed && ext->subscribed && !(c->changed & (1u << key))) {
        c->changed |= 1u << key;
        if (write(c->events[1], "x", 1) != 1) return -EIO;
    }
    return changed;
}

static int read_integer(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value) {
    return read_values(ext, key, value, NULL);
}

static int write_integer(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value) {
    return write_values(ext, key, value, NULL);
}

static int read_enumerated(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int* items) {
    return read_values(ext, key, NULL, items);
}

static int write_enumerated(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int* items) {
    return write_values(ext, key, NULL, items);
}

static void subscribe_events(snd_ctl_ext_t* ext, int subscribe) {
    (void)ext;
    (void)subscribe;
}

static int read_event(snd_ctl_ext_t* ext, snd_ctl_elem_id_t* id, unsigned int* event_mask) {
    struct choices* c = ext->private_data;
    for (unsigned int key = 0; key < ELEMENTS; ++key) {
        if (!(c->changed & (1u << key))) continue;
        c->changed &= ~(1u << key);
        char byte;
        if (read(c->events[0], &byte, 1) != 1) return -EIO;
        snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
        snd_ctl_elem_id_set_name(id, elements[key].name);
        snd_ctl_elem_id_set_index(id, elements[key].index);
        *event_mask = SND_CTL_EVENT_MASK_VALUE;
        return 1;
    }
    return -EAGAIN;
}

static const snd_ctl_ext_callback_t callbacks = {
    .close = choices_close,
    .elem_count = elem_count,
    .elem_list = elem_list,
    .find_elem = find_elem,
    .get_attribute = get_attribute,
    .get_integer_info = get_integer_info,
    .get_enumerated_info = get_enumerated_info,
    .get_enumerated_name = get_enumerated_name,
    .read_integer = read_integer,
    .read_enumerated = read_enumerated,
    .write_integer = write_integer,
    .write_enumerated = write_enumerated,
    .subscribe_events = subscribe_events,
    .read_event = read_event,
};

SND_CTL_PLUGIN_DEFINE_FUNC(mmtest_choices) {
    (void)root;
    const char* state = "/dev/null";
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(n, &id) < 0) continue;
        if (strcmp(id, "comment") == 0 || strcmp(id, "type") == 0 || strcmp(id, "hint") == 0)
            continue;
        if (strcmp(id, "state") == 0 && snd_config_get_string(n, &state) >= 0) continue;
        SNDERR("Unknown field %s", id);
        return -EINVAL;
    }
    struct choices* c = calloc(1, sizeof *c);
    if (!c) return -ENOMEM;
    c->state = strdup(state);
    if (!c->state || pipe2(c->events, O_NONBLOCK | O_CLOEXEC) < 0) {
        free(c->state);
        free(c);
        return -ENOMEM;
    }
    c->ext.version = SND_CTL_EXT_VERSION;
    c->ext.card_idx = 0;
    strcpy(c->ext.id, "mmtest");
    strcpy(c->ext.driver, "mmtest choices");
    strcpy(c->ext.name, "Choices");
    strcpy(c->ext.longname, "mmtest choices");
    strcpy(c->ext.mixername, "mmtest choices");
    c->ext.poll_fd = c->events[0];
    c->ext.callback = &callbacks;
    c->ext.private_data = c;
    int rc = snd_ctl_ext_create(&c->ext, name, mode);
    if (rc < 0) {
        choices_close(&c->ext);
        return rc;
    }
    *handlep = c->ext.handle;
    return 0;
}

SND_CTL_PLUGIN_SYMBOL(mmtest_choices);
