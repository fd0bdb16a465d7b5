#pragma once
// The few colours the views choose between by state. The widgets map each
// tone to the UI kit's colour table; deciding code only names the tone, so
// its tables are tested without a display.

namespace vestrel {

enum class Tone {
    primary,    // the surrounding text colour
    secondary,  // neutral or pending
    tertiary,
    green,   // fine
    orange,  // needs attention
    tint,    // the accent colour
    // Colours of the kit that deciding code rarely names.
    quaternary,  // faint fills
    red,
    indigo,
    white,
};

}  // namespace vestrel
