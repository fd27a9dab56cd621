import QtQuick 2.12
import "../lumov_common" as Lumo

Lumo.LumoFilter {
    effectParameters: [{
        property: 'vertical_type',
        label: 'Vertical type',
        kind: 'choice',
        defaultValue: 0,
        choices: ['None', 'Left frame side', 'Right frame side', 'Complete frame']
    }, {
        property: 'horizontal_type',
        label: 'Horizontal type',
        kind: 'choice',
        defaultValue: 0,
        choices: ['None', 'Top frame side', 'Bottom frame side', 'Complete frame']
    }]
}
