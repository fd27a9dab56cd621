import QtQuick 2.0
import org.shotcut.qml 1.0

Metadata {
    type: Metadata.Filter
    name: qsTr("Lumo: Multiple")
    keywords: qsTr('lumo multiple grid tiles copies wall frame')
    mlt_service: "lumov.multiple"
    qml: "ui.qml"

    keyframes {
        allowAnimateIn: true
        allowAnimateOut: true
        simpleProperties: ['number_of_blocks', 'frame_size', 'frame_color_red', 'frame_color_green', 'frame_color_blue']
        parameters: [
            Parameter {
                name: 'Number of Blocks'
                property: 'number_of_blocks'
                isCurve: true
                minimum: 2
                maximum: 10
            },
            Parameter {
                name: 'Frame Size'
                property: 'frame_size'
                isCurve: true
                minimum: 0
                maximum: 100
            },
            Parameter {
                name: 'Frame Color Red'
                property: 'frame_color_red'
                isCurve: true
                minimum: 0
                maximum: 255
            },
            Parameter {
                name: 'Frame Color Green'
                property: 'frame_color_green'
                isCurve: true
                minimum: 0
                maximum: 255
            },
            Parameter {
                name: 'Frame Color Blue'
                property: 'frame_color_blue'
                isCurve: true
                minimum: 0
                maximum: 255
            }
        ]
    }
}
