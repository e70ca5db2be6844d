// The web navigator page of the editions that show one.
#pragma once

// Makes a new navigator window and shows it.
void ShowWebNavigator();
