"""Where the editor puts its controls over the background, in window pixels.

The backgrounds print their words and marks around these places, and the preview composes the control
pictures at them, so both follow the editor's own layout.
"""

WIDTH = 1085
HEIGHT = 660
WHITE_ROWS = 135  # rows 0..134: the white strip above the amplifier, white but for the switches' words

# The white strip, from the top: the tone's button and the line with its name, then the cabinet's
# button, its two small switches with their printed words to their right, and the line with the
# cabinet's name. Bounds are (x, y, w, h) in window pixels, as the editor's resized() sets them; the
# labels end at x 1035, so that a long name is cut where the strip's margin begins.
LOAD_TONE_BUTTON = (50, 10, 125, 25)
TONE_LINE = (50, 37, 985, 22)
LOAD_CAB_BUTTON = (50, 66, 125, 25)
CAB_LINE = (50, 94, 985, 22)

# The small toggle switches, shown at the size of their pictures (lever up = on), centred on the
# cabinet button's middle row. Their words start WORD_GAP pixels right of the picture.
SMALL_SWITCH_SIZE = 30
CAB_SWITCH = (195, 63, SMALL_SWITCH_SIZE, SMALL_SWITCH_SIZE)  # the cabinet in or out of the chain
NORMALISE_SWITCH = (275, 63, SMALL_SWITCH_SIZE, SMALL_SWITCH_SIZE)  # captures brought to one level
SWITCH_WORDS = ((CAB_SWITCH, "CAB"), (NORMALISE_SWITCH, "NORMALISE"))
WORD_GAP = 2

# (printed name, left edge of the knob component); the component is 75 x 105 at y 495, and the
# filmstrip frame is drawn scaled to 74 x 74 at (x - 1, 510).
KNOBS = [
    ("PRESENCE", 97),
    ("BASS", 197),
    ("MIDDLE", 280),
    ("TREBLE", 378),
    ("GAIN", 456),
    ("BASS", 553),
    ("MIDDLE", 636),
    ("TREBLE", 726),
    ("GAIN", 806),
    ("MASTER", 903),
]
KNOB_FRAME_TOP = 510
KNOB_FRAME_SIZE = 74
KNOB_CENTRE_Y = KNOB_FRAME_TOP + KNOB_FRAME_SIZE / 2
KNOB_RADIUS = KNOB_FRAME_SIZE / 2
CLEAN_KNOBS = range(1, 5)
LEAD_KNOBS = range(5, 9)


def knob_centre_x(left):
    return left - 1 + KNOB_FRAME_SIZE / 2


SWITCH_SIZE = 100
POWER_SWITCH = (9, 495)
CHANNEL_SWITCH = (959, 495)
LAMP_SIZE = 50
LAMP = (975, 160)


def centre(place, size):
    return place[0] + size / 2, place[1] + size / 2
