import QtQuick 2.12
import "../lumov_common" as Lumo

// The clip length and the frame position come from the timeline.
Lumo.LumoFilter {
    effectParameters: [{
        property: 'display_render',
        label: 'Display/Render:',
        kind: 'choice',
        defaultValue: 0,
        choices: ['Start Position', 'End Position', 'Move Hotspot']
    }, {
        property: 'x_start_position',
        label: 'X-Start Position',
        kind: 'real',
        minimum: -100,
        maximum: 100,
        defaultValue: 0
    }, {
        property: 'y_start_position',
        label: 'Y-Start Position',
        kind: 'real',
        minimum: -100,
        maximum: 100,
        defaultValue: 0
    }, {
        property: 'x_end_position',
        label: 'X-End Position',
        kind: 'real',
        minimum: -100,
        maximum: 100,
        defaultValue: 0
    }, {
        property: 'y_end_position',
        label: 'Y-End Position',
        kind: 'real',
        minimum: -100,
        maximum: 100,
        defaultValue: 0
    }, {
        property: 'radius',
        label: 'Radius',
        kind: 'real',
        minimum: 10,
        maximum: 100,
        defaultValue: 25
    }, {
        property: 'intensity',
        label: 'Intensity',
        kind: 'real',
        minimum: -100,
        maximum: 100,
        defaultValue: 25
    }, {
        property: 'inside_black_white',
        label: 'Inside: Black/White',
        kind: 'onoff',
        defaultValue: 0
    }, {
        property: 'outside_black_white',
        label: 'Outside: Black/White',
        kind: 'onoff',
        defaultValue: 0
    }, {
        property: 'transition',
        label: 'Transition',
        kind: 'onoff',
        defaultValue: 1
    }]
}
