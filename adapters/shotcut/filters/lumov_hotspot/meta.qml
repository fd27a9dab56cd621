import QtQuick 2.0
import org.shotcut.qml 1.0

Metadata {
    type: Metadata.Filter
    name: qsTr("Lumo: Hotspot")
    keywords: qsTr('lumo hotspot spot light spotlight brighten darken black white')
    mlt_service: "lumov.hotspot"
    qml: "ui.qml"

    keyframes {
        allowAnimateIn: true
        allowAnimateOut: true
        simpleProperties: ['x_position', 'y_position', 'radius', 'intensity']
        parameters: [
            Parameter {
                name: 'X-Position'
                property: 'x_position'
                isCurve: true
                minimum: -100
                maximum: 100
            },
            Parameter {
                name: 'Y-Position'
                property: 'y_position'
                isCurve: true
                minimum: -100
                maximum: 100
            },
            Parameter {
                name: 'Radius'
                property: 'radius'
                isCurve: true
                minimum: 10
                maximum: 100
            },
            Parameter {
                name: 'Intensity'
                property: 'intensity'
                isCurve: true
                minimum: -100
                maximum: 100
            }
        ]
    }
}
