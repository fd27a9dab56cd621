import QtQuick 2.12
import "../lumov_common" as Lumo

// "Future use" changes nothing in the picture and has no control.
Lumo.LumoFilter {
    effectParameters: [{
        property: 'x_position',
        label: 'X-Position',
        kind: 'real',
        minimum: -100,
        maximum: 100,
        defaultValue: 0
    }, {
        property: 'y_position',
        label: 'Y-Position',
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
