import QtQuick 2.12
import "../lumov_common" as Lumo

Lumo.LumoFilter {
    effectParameters: [{
        property: 'number_of_blocks',
        label: 'Number of Blocks',
        kind: 'integer',
        minimum: 2,
        maximum: 10,
        defaultValue: 2
    }, {
        property: 'frame_size',
        label: 'Frame Size',
        kind: 'integer',
        minimum: 0,
        maximum: 100,
        defaultValue: 0
    }, {
        property: 'frame_color_red',
        label: 'Frame Color Red',
        kind: 'integer',
        minimum: 0,
        maximum: 255,
        defaultValue: 0
    }, {
        property: 'frame_color_green',
        label: 'Frame Color Green',
        kind: 'integer',
        minimum: 0,
        maximum: 255,
        defaultValue: 0
    }, {
        property: 'frame_color_blue',
        label: 'Frame Color Blue',
        kind: 'integer',
        minimum: 0,
        maximum: 255,
        defaultValue: 0
    }]
}
