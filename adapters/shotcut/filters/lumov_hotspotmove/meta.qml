import QtQuick 2.0
import org.shotcut.qml 1.0

Metadata {
    type: Metadata.Filter
    name: qsTr("Lumo: HotspotMove")
    keywords: qsTr('lumo hotspotmove hotspot move moving spot light spotlight brighten darken')
    mlt_service: "lumov.hotspotmove"
    qml: "ui.qml"

    keyframes {
        allowAnimateIn: true
        allowAnimateOut: true
        simpleProperties: ['x_start_position', 'y_start_position', 'x_end_position', 'y_end_position', 'radius', 'intensity']
        parameters: [
            Parameter {
                name: 'X-Start Position'
                property: 'x_start_position'
                isCurve: true
                minimum: -100
                maximum: 100
            },
            Parameter {
                name: 'Y-Start Position'
                property: 'y_start_position'
                isCurve: true
                minimum: -100
                maximum: 100
            },
            Parameter {
                name: 'X-End Position'
                property: 'x_end_position'
                isCurve: true
                minimum: -100
                maximum: 100
            },
            Parameter {
                name: 'Y-End Position'
                property: 'y_end_position'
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
